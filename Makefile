# Thin driver over the CMake presets (CMakePresets.json) and the two make-built test inputs.
#   make run     build the loader and a sample system and boot it in QEMU
#   make test    every test
#   make install [PREFIX=/usr/local] [DESTDIR=]   the tools, man pages, completions, loaders
#   make loader [BOARD=a board of boards.txt]   build/<board>/bootstrap.efi
#   make host | sample [BOARD=qemu_virt] | firmware | bench | fuzz
# Each CMake tree is build/<preset> (the bench tree build/bench-host). A tree is configured
# through its preset when it has not been yet or when CMakePresets.json changed since (so that a
# changed flag reaches every tree without `make clean`); changes of the CMake files make CMake
# configure again by itself.
BOARD ?= zynqmp
# the board table: its boards, and a column of one board's line (board_field BOARD,COLUMN)
BOARDS := $(shell awk '!/^\#/ && NF { print $$1 }' boards.txt)
board_field = $(shell awk -v b=$1 -v c=$2 '!/^\#/ && $$1 == b && $$c != "-" { print $$c }' boards.txt)
JOBS ?= $(shell nproc)
BUILD := build
HOST := $(BUILD)/host

.PHONY: all setup loader host firmware sample image test run clean bench host-asan fuzzers fuzz \
  test-robustness uboot

all: loader

setup:
	@bash tools/setup.sh

# tree PRESET: the build tree of a preset
tree = $(BUILD)/$(if $(filter bench,$1),bench-host,$1)
# preset PRESET: configure the preset's tree when needed, then build the preset
define preset
	@stamp=$(call tree,$1)/.preset; \
	  if [ ! -f $$stamp ] || [ CMakePresets.json -nt $$stamp ]; then \
	    cmake --preset $1 >/dev/null && touch $$stamp; \
	  fi
	@cmake --build --preset $1 -j$(JOBS) -- --no-print-directory
endef

# target build of the loader for one board: build/<board>/bootstrap.efi and bootstrap.elf
loader: setup
	$(call preset,$(BOARD))

# host build: the portable logic, its unit tests and the tools, in build/host
host: setup
	$(call preset,host)

# the minimal UEFI environment for QEMU's xlnx-zcu102 (tests/firmware): build/firmware/zqfw.elf
firmware: setup
	@$(MAKE) --no-print-directory -C tests/firmware OUT=$(CURDIR)/$(BUILD)/firmware

# stock U-Boot for xlnx-zcu102, built from Debian's source package once (tools/build-uboot.sh):
# build/uboot/u-boot.elf and the device tree edited for QEMU, zcu102-qemu.dtb
uboot: setup
	@bash tools/build-uboot.sh $(CURDIR)/$(BUILD)/uboot

# the sample system that the QEMU boots start (tests/payloads/sample): kernel.elf (also
# kernel-reloc.elf, kernel-hyp.elf), mempgr.elf, roottask.elf, data modules and manifests
# in build/sample; with a BOARD that has a part of its own there (tests/payloads/sample/BOARD.mk;
# qemu_virt's: relocatable pager and root task, manifest-virt*) also that part; also the minimal
# kernel of docs/kernel-interface.md (tests/payloads/minimal) in build/sample/minimal
sample: setup
	@$(MAKE) --no-print-directory -C tests/payloads/sample \
	  $(if $(wildcard tests/payloads/sample/$(BOARD).mk),-f $(BOARD).mk) OUT=$(CURDIR)/$(BUILD)/sample
	@$(MAKE) --no-print-directory -C tests/payloads/minimal OUT=$(CURDIR)/$(BUILD)/sample/minimal

# every test: the builds and inputs they take, the host tree's tests (unit tests, image tool,
# whole boots under QEMU), then the sanitized unit tests and the corpus replays
test: setup
	@for b in $(BOARDS); do $(MAKE) --no-print-directory loader BOARD=$$b || exit; done
	@$(MAKE) --no-print-directory host
	@$(MAKE) --no-print-directory firmware
	@for b in $(BOARDS); do $(MAKE) --no-print-directory sample BOARD=$$b || exit; done
	@$(MAKE) --no-print-directory uboot
	ctest --preset host -j$(JOBS)
	@$(MAKE) --no-print-directory test-robustness

# install the image tool, run-qemu, their man pages and bash completions, the docs and the
# built loaders and zcu102 firmware (share/zq-bootstrap) under PREFIX, staged in DESTDIR
PREFIX ?= /usr/local
.PHONY: install
install: setup
	@for b in $(BOARDS); do $(MAKE) --no-print-directory loader BOARD=$$b || exit; done
	@$(MAKE) --no-print-directory firmware
	@$(MAKE) --no-print-directory host
	DESTDIR=$(DESTDIR) cmake --install $(HOST) --prefix $(PREFIX)

# the sample system packed behind the loader: build/<board>/sample.efi, from the board's manifest
# (boards.txt; the sample's own manifest for a board without one)
RUN_MACHINE := $(call board_field,$(BOARD),6)
RUN_BOARDS = $(strip $(foreach b,$(BOARDS),$(if $(call board_field,$b,6),BOARD=$b)))
SAMPLE_MANIFEST := $(or $(call board_field,$(BOARD),7),manifest)
image: setup
	@$(MAKE) --no-print-directory loader
	@$(MAKE) --no-print-directory host
	@$(MAKE) --no-print-directory sample
	$(HOST)/zqimage build --board $(BOARD) --loader $(BUILD)/$(BOARD)/bootstrap.efi \
	  -o $(BUILD)/$(BOARD)/sample.efi $(BUILD)/sample/$(SAMPLE_MANIFEST)

# boot the sample system in QEMU and watch the console; QEMU ends when the root task is done
run: setup
	@test -n "$(RUN_MACHINE)" || { echo "make run: no sample system boots on BOARD=$(BOARD)" \
	  "(make run with $(RUN_BOARDS); the board-less loader: see README.md," \
	  "\"Booting an image by hand\")" >&2; exit 2; }
	@$(MAKE) --no-print-directory image
	@test "$(RUN_MACHINE)" != zcu102 || $(MAKE) --no-print-directory firmware
	tools/run-qemu $(RUN_MACHINE) $(BUILD)/$(BOARD)/sample.efi --timeout 300

# the loader's bulk work on the host against the C library's routines (bench/): a table on
# standard output, all results in build/bench.json; BENCH_ARGS passes Google Benchmark options
# (e.g. BENCH_ARGS=--benchmark_filter=preset). tools/bench-qemu times whole boots.
BENCH := $(call tree,bench)
bench: setup
	$(call preset,bench)
	$(BENCH)/bench/zq_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json \
	  $(BENCH_ARGS)

# --- robustness: the unit tests under sanitizers, the fuzz targets (fuzz/, docs/robustness.md)
FUZZ := $(BUILD)/fuzz
FUZZERS := fuzz_directory fuzz_elf fuzz_options fuzz_kernel_cmdline fuzz_regions fuzz_zqimage \
  fuzz_dt_console fuzz_spcr fuzz_boot
FUZZ_SECONDS ?= 60

# the unit tests, the image tool and the expectation model that its check cases compare with,
# built with AddressSanitizer and UndefinedBehaviorSanitizer: build/host-asan
host-asan: setup
	$(call preset,host-asan)

# the libFuzzer targets (clang, with both sanitizers) in build/fuzz
fuzzers: setup
	$(call preset,fuzz)

# Part of `make test`: the sanitized unit tests and `zqimage check` cases, then every fuzzer
# once over its corpus (the committed seeds in fuzz/corpus and what `make fuzz` kept in
# build/fuzz/corpus).
test-robustness: host-asan fuzzers
	ctest --preset host-asan
	ctest --preset fuzz -j$(JOBS)

# Every fuzzer for FUZZ_SECONDS (all at once), new corpus entries kept in build/fuzz/corpus,
# findings in build/fuzz/findings; FUZZERS=... picks some, FUZZ_JOBS=N runs N jobs of each
# on N workers (their logs in build/fuzz/NAME.jobs/), e.g. the whole-boot fuzzer for half an
# hour on 4 cores: make fuzz FUZZERS=fuzz_boot FUZZ_SECONDS=1800 FUZZ_JOBS=4
FUZZ_JOBS ?= 1
# (the whole boot presets up to 2 GiB of the machine's RAM: more than libFuzzer's 2 GiB default)
FUZZ_RSS_MB := 4096
fuzz: fuzzers
	@mkdir -p $(FUZZ)/findings
	@pids=; for f in $(FUZZERS); do mkdir -p $(FUZZ)/corpus/$$f $(FUZZ)/$$f.jobs; \
	  ( cd $(FUZZ)/$$f.jobs && $(abspath $(FUZZ))/$$f -max_total_time=$(FUZZ_SECONDS) -timeout=25 \
	      -rss_limit_mb=$(FUZZ_RSS_MB) -print_final_stats=1 \
	      $$(test $(FUZZ_JOBS) -gt 1 && echo -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS)) \
	      -artifact_prefix=$(abspath $(FUZZ))/findings/$$f- $(abspath $(FUZZ))/corpus/$$f $(CURDIR)/fuzz/corpus/$$f \
	      >$(abspath $(FUZZ))/$$f.log 2>&1 && echo "fuzz $$f: $(FUZZ_SECONDS) s, no finding" \
	    || { tail -40 $(FUZZ)/$$f.log; echo "fuzz $$f: FINDING (see $(FUZZ)/findings)"; exit 1; } ) & \
	  pids="$$pids $$!"; \
	done; fail=0; for p in $$pids; do wait $$p || fail=1; done; exit $$fail

clean:
	rm -rf $(BUILD)
