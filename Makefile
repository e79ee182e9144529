# Thin driver over the CMake builds.
#   make run     build the loader and a sample system and boot it in QEMU
#   make test    every test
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
# in build/sample
.PHONY: sample
sample: setup
	@$(MAKE) --no-print-directory -C tests/payloads/sample OUT=$(CURDIR)/$(BUILD)/sample

test: setup
	@$(MAKE) --no-print-directory loader BOARD=none
	@$(MAKE) --no-print-directory loader BOARD=zynqmp
	@$(MAKE) --no-print-directory host
	@$(MAKE) --no-print-directory firmware
	cd $(HOST) && ctest --output-on-failure -j$(JOBS)

run: setup
	@$(MAKE) --no-print-directory loader BOARD=none
	tools/run-qemu virt-edk2 $(BUILD)/none/bootstrap.efi --until "No platform found, hangup." --timeout 120

clean:
	rm -rf $(BUILD)
