# Thin driver over the CMake builds.
#   make run     build the loader and a sample system and boot it in QEMU
#   make test    every test
#   make bench   benchmarks of the loader's bulk work (build/bench.json)
BOARD ?= zynqmp
JOBS ?= $(shell nproc)
BUILD := build
HOST := $(BUILD)/host

.PHONY: all setup loader host firmware test run clean host-asan fuzzers fuzz test-robustness

all: loader

setup:
	@bash tools/setup.sh

# target build of the loader for one board: build/<board>/bootstrap.efi and bootstrap.elf
loader: setup
	@test -f $(BUILD)/$(BOARD)/Makefile || cmake -S . -B $(BUILD)/$(BOARD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-efi.cmake -DBOARD=$(BOARD) >/dev/null
	@$(MAKE) --no-print-directory -C $(BUILD)/$(BOARD) -j$(JOBS)

# the minimal UEFI environment for QEMU's xlnx-zcu102 (tests/firmware): build/firmware/zqfw.elf
firmware: setup
	@$(MAKE) --no-print-directory -C tests/firmware OUT=$(CURDIR)/$(BUILD)/firmware

# host build: the portable logic, its unit tests and the tools, in build/host
host: setup
	@test -f $(HOST)/Makefile || cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(MAKE) --no-print-directory -C $(HOST) -j$(JOBS)

# the sample system that the QEMU boots start (tests/payloads/sample): kernel.elf (also
# kernel-reloc.elf, kernel-hyp.elf), mempgr.elf, roottask.elf, data modules and manifests
# in build/sample; with BOARD=qemu_virt also its qemu_virt part (qemu_virt.mk: relocatable
# pager and root task, manifest-virt*)
SAMPLE_MAKEFILE_qemu_virt := -f qemu_virt.mk
.PHONY: sample
sample: setup
	@$(MAKE) --no-print-directory -C tests/payloads/sample $(SAMPLE_MAKEFILE_$(BOARD)) \
	  OUT=$(CURDIR)/$(BUILD)/sample

test: setup
	@$(MAKE) --no-print-directory loader BOARD=none
	@$(MAKE) --no-print-directory loader BOARD=zynqmp
	@$(MAKE) --no-print-directory loader BOARD=qemu_virt
	@$(MAKE) --no-print-directory host
	@$(MAKE) --no-print-directory firmware
	@$(MAKE) --no-print-directory sample
	@$(MAKE) --no-print-directory sample BOARD=qemu_virt
	cd $(HOST) && ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory test-robustness

# the sample system packed behind the loader: build/<board>/sample.efi
RUN_MACHINE_zynqmp := zcu102
RUN_MACHINE_qemu_virt := virt-edk2
SAMPLE_MANIFEST := manifest
SAMPLE_MANIFEST_qemu_virt := manifest-virt
image: setup
	@$(MAKE) --no-print-directory loader
	@$(MAKE) --no-print-directory host
	@$(MAKE) --no-print-directory sample
	$(HOST)/zqimage build --board $(BOARD) --loader $(BUILD)/$(BOARD)/bootstrap.efi \
	  -o $(BUILD)/$(BOARD)/sample.efi $(BUILD)/sample/$(or $(SAMPLE_MANIFEST_$(BOARD)),$(SAMPLE_MANIFEST))

# boot the sample system in QEMU and watch the console; QEMU ends when the root task is done
run: image
	@test "$(RUN_MACHINE_$(BOARD))" != zcu102 || $(MAKE) --no-print-directory firmware
	tools/run-qemu $(RUN_MACHINE_$(BOARD)) $(BUILD)/$(BOARD)/sample.efi --timeout 300

# the loader's bulk work on the host against the C library's routines (bench/): a table on
# standard output, all results in build/bench.json; BENCH_ARGS passes Google Benchmark options
# (e.g. BENCH_ARGS=--benchmark_filter=preset). tools/bench-qemu times whole boots.
BENCH := $(BUILD)/bench-host
.PHONY: bench
bench: setup
	@test -f $(BENCH)/Makefile || cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZQ_BENCH=ON >/dev/null
	@$(MAKE) --no-print-directory -C $(BENCH) -j$(JOBS) zq_bench
	$(BENCH)/bench/zq_bench --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json \
	  $(BENCH_ARGS)

# --- robustness: the unit tests under sanitizers, the fuzz targets (fuzz/, docs/robustness.md)
HOST_ASAN := $(BUILD)/host-asan
FUZZ := $(BUILD)/fuzz
FUZZERS := fuzz_directory fuzz_elf fuzz_options fuzz_kernel_cmdline fuzz_regions fuzz_zqimage
FUZZ_SECONDS ?= 60
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

# the unit tests (and the image tool that the whole-boot tests run), built with
# AddressSanitizer and UndefinedBehaviorSanitizer
host-asan: setup
	@test -f $(HOST_ASAN)/Makefile || cmake -S . -B $(HOST_ASAN) -DCMAKE_BUILD_TYPE=Debug \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
	@$(MAKE) --no-print-directory -C $(HOST_ASAN) -j$(JOBS) unit_tests zqimage

# the libFuzzer targets (clang, with both sanitizers) in build/fuzz
fuzzers: setup
	@test -f $(FUZZ)/Makefile || cmake -S fuzz -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@$(MAKE) --no-print-directory -C $(FUZZ) -j$(JOBS)

# Part of `make test`: the sanitized unit tests, then every fuzzer once over its corpus (the
# committed seeds in fuzz/corpus and what `make fuzz` kept in build/fuzz/corpus).
test-robustness: host-asan fuzzers
	$(HOST_ASAN)/unit_tests --gtest_brief=1
	@for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ)/corpus/$$f; \
	  if $(FUZZ)/$$f -runs=0 -timeout=30 $(FUZZ)/corpus/$$f fuzz/corpus/$$f >$(FUZZ)/$$f.replay.log 2>&1; \
	  then echo "corpus replay $$f: $$(ls fuzz/corpus/$$f $(FUZZ)/corpus/$$f | grep -vc -e : -e '^$$') inputs, ok"; \
	  else cat $(FUZZ)/$$f.replay.log; echo "corpus replay $$f: FAILED"; exit 1; fi; \
	done

# Every fuzzer for FUZZ_SECONDS (all at once), new corpus entries kept in build/fuzz/corpus,
# findings in build/fuzz/findings.
fuzz: fuzzers
	@mkdir -p $(FUZZ)/findings
	@pids=; for f in $(FUZZERS); do mkdir -p $(FUZZ)/corpus/$$f; \
	  ( $(FUZZ)/$$f -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ)/findings/$$f- $(FUZZ)/corpus/$$f fuzz/corpus/$$f \
	      >$(FUZZ)/$$f.log 2>&1 && echo "fuzz $$f: $(FUZZ_SECONDS) s, no finding" \
	    || { tail -40 $(FUZZ)/$$f.log; echo "fuzz $$f: FINDING (see $(FUZZ)/findings)"; exit 1; } ) & \
	  pids="$$pids $$!"; \
	done; fail=0; for p in $$pids; do wait $$p || fail=1; done; exit $$fail

clean:
	rm -rf $(BUILD)
