# The sample system's part for the generic board: the same as qemu_virt's (the relocatable
# pager and root task and the manifests that use them: `make run BOARD=generic` boots
# manifest-virt on virt-edk2; the zcu102 boots take the plain manifest).
#   make -C tests/payloads/sample -f generic.mk OUT=<dir>   (`make sample BOARD=generic`)
include qemu_virt.mk
.DEFAULT_GOAL := qemu_virt
