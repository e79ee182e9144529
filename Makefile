# Thin driver over the CMake builds.
#   make run     build the loader and a sample system and boot it in QEMU
#   make test    every test
#   make bench   benchmarks of the loader's bulk work (build/bench.json)
BOARD ?= zynqmp
JOBS ?= $(shell nproc)
BUILD := build
HOST := $(BUILD)/host

.PHONY: all setup loader host firmware test run clean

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

clean:
	rm -rf $(BUILD)
