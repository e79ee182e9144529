# The sample system's part for the qemu_virt board (QEMU virt, RAM from 0x40000000, PL011):
# everything of the Makefile, plus the pager and the root task linked position-independent
# with a dynamic section, so that the loader can place them into this machine's RAM, and the
# manifests that use them.
#   make -C tests/payloads/sample -f qemu_virt.mk OUT=<dir>   (`make sample BOARD=qemu_virt`)
include Makefile
.DEFAULT_GOAL := qemu_virt

VIRT_MANIFESTS := $(OUT)/manifest-virt $(OUT)/manifest-virt-nokernel

qemu_virt: all $(OUT)/mempgr-pie.elf $(OUT)/roottask-pie.elf $(OUT)/kernel-dma.elf $(VIRT_MANIFESTS)
	@:

$(OUT)/mempgr-pie.elf: $(O)/mempgr/start.o qemu_virt/program-pie.ld
	@echo '  LD    $(@:$(OUT)/%=%)'
	$(Q)$(LD) $(LDFLAGS) -pie --no-dynamic-linker -z text -T qemu_virt/program-pie.ld \
	  --defsym=LINK_BASE=$(MEMPGR_BASE) $(filter %.o,$^) -o $@

$(OUT)/roottask-pie.elf: $(O)/qemu_virt/roottask-start.o $(O)/kernel/relocate.o \
                         $(O)/roottask/main.o $(O)/common/console.o qemu_virt/program-pie.ld
	@echo '  LD    $(@:$(OUT)/%=%)'
	$(Q)$(LD) $(LDFLAGS) -pie --no-dynamic-linker -z text -T qemu_virt/program-pie.ld \
	  --defsym=LINK_BASE=$(ROOTTASK_BASE) $(filter %.o,$^) $(LIBS) -o $@

# kernel-reloc.elf with a table of sums for every page of 2 GiB of free memory (the kernel's
# "dma-watch"; 2 MiB of .bss)
$(O)/kernel/main-dma.o: kernel/main.c qemu_virt.mk Makefile
	@mkdir -p $(@D)
	@echo '  CC    $(@:$(OUT)/%=%)'
	$(Q)$(CC) $(CFLAGS) -DDMA_WATCH_PAGES=524288 -c $< -o $@

$(OUT)/kernel-dma.elf: $(filter-out $(O)/kernel/main.o,$(KERNEL_OBJS)) $(O)/kernel/main-dma.o \
                       $(O)/kernel/kip.o $(O)/kernel-pie.ld
	@echo '  LD    $(@:$(OUT)/%=%)'
	$(Q)$(LD) $(LDFLAGS) -pie --no-dynamic-linker -z text -T $(O)/kernel-pie.ld \
	  --defsym=KERNEL_BASE=$(KERNEL_RELOC_BASE) $(filter %.o,$^) $(LIBS) -o $@

$(VIRT_MANIFESTS): $(OUT)/%: qemu_virt/%
	@mkdir -p $(@D)
	$(Q)cp $< $@

.PHONY: qemu_virt
