#!/usr/bin/env bash
# The generic loader (one .efi for every machine) with the sample system: it finds the console
# UART in the firmware's tables and RAM in its memory map, and the sample kernel's checks pass
# with the UART record filled from what was found.
#   generic_sample.sh MACHINE EL   (MACHINE virt-edk2, virt-edk2-dt (EDK2 with acpi=off: a device
#                                  tree instead of ACPI), virt-uboot or zcu102-uboot; EL el1, el2)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1 el=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
sample=$(input ZQ_SAMPLE)
# what the machine's firmware describes: the loader's console line, the kernel's record line
case $machine in
  virt-edk2)
    manifest=manifest-virt
    console="  Console: PL011 UART at 9000000 from the SPCR, irq 33, line as the firmware left it"
    record="kernel: uart record kind 1 base 9000000 irq 33 clock 0 baud 9600 device tree 0" ;;
  virt-edk2-dt)
    manifest=manifest-virt
    console="  Console: PL011 UART at 9000000 from the device tree /pl011@9000000, irq 33, line as the firmware left it"
    record="kernel: uart record kind 1 base 9000000 irq 33 clock 0 baud 0 device tree [0-9a-f]+" ;;
  virt-uboot)
    manifest=manifest-virt
    console="  Console: PL011 UART at 9000000 from the device tree /pl011@9000000, irq 33, line as the firmware left it"
    record="kernel: uart record kind 1 base 9000000 irq 33 clock 0 baud 0 device tree [0-9a-f]+" ;;
  zcu102-uboot)
    manifest=manifest
    console="  Console: Cadence UART at ff000000 from the device tree serial0, irq 53, line set up for its clock"
    record="kernel: uart record kind 3 base ff000000 irq 53 clock 100000000 baud 115200 device tree [0-9a-f]+" ;;
  *) fail "no generic boot on $machine" ;;
esac
opt=(); [ "$el" = el2 ] && opt=(--el2)
run=$machine
[ "$machine" = virt-edk2-dt ] && { run=virt-edk2; opt+=(-- -machine acpi=off); }
pack_and_boot "$tmp" "$run" generic "$(input ZQ_LOADER_GENERIC)" "$sample/$manifest" "${opt[@]}"
[ $status = 0 ] || { show_boot; fail "$machine $el: QEMU ended with status $status"; }
expect_order "$tmp/txt" "EFI Zq::Bootstrap" "$console" "Zq Bootstrapper" \
  "roottask: running" "roottask: exiting with status 0" \
  || { show_boot; fail "$machine $el: console text"; }
grep -qE "^$record\$" "$tmp/txt" || { show_boot; fail "$machine $el: the kernel's UART record"; }
grep -qE "^kernel: running at EL${el#el}, " "$tmp/txt" || { show_boot; fail "$machine $el: kernel EL"; }
grep -q '^verdict: ok ' "$tmp/txt" || { show_boot; fail "$machine $el: verdict"; }
! grep -E '^check .*: FAIL' "$tmp/txt" || fail "$machine $el: failed checks"
# every bank of the memory map: the zcu102's DDR above 2 GiB (QEMU gives it with -m 4G)
if [ "$machine" = zcu102-uboot ]; then
  grep -qE '^  RAM: 0000000800000000 - 000000087fffffff: ' "$tmp/txt" \
    || { show_boot; fail "$machine $el: the high RAM bank is not in the RAM list"; }
fi
# EDK2 keeps the tree in boot-services memory: it reaches the kernel as firmware tables
if [ "$machine" = virt-edk2-dt ]; then
  tree=$(sed -nE 's/^kernel: uart record .* device tree ([0-9a-f]+)$/\1/p' "$tmp/txt")
  grep -qE "^    \[ *$tree, *[0-9a-f]+\] \{ *[0-9a-f]+\} Arch   efi_fdt$" "$tmp/txt" \
    || { show_boot; fail "$machine $el: the device tree at $tree is not kept from the kernel"; }
fi
echo "generic_sample $machine $el: ok"
