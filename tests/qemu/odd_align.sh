#!/usr/bin/env bash
# A p_align that is not a power of two: the loader places a relocated image on the largest
# power of two below it, so that every segment keeps its link address modulo that power.
#   odd_align.sh zcu102     the relocatable kernel with p_align 0x200001 (on 2 MiB)
#   odd_align.sh virt-edk2  the relocatable root task with p_align 0x1001 (on 4 KiB)
# Each boot must reach the kernel's verdict and the root task's end; before the rule, the
# kernel ran at an odd address (a firmware exception dump) and the root task took a
# synchronous exception.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1
sample=$(input ZQ_SAMPLE)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
case $machine in
  zcu102)
    loader=$(input ZQ_LOADER_ZYNQMP) board=zynqmp manifest=manifest-reloc
    file=kernel-reloc.elf align=$((0x200001)) step=$((0x200000)) ;;
  virt-edk2)
    loader=$(input ZQ_LOADER_QEMU_VIRT) board=qemu_virt manifest=manifest-virt
    file=roottask-pie.elf align=$((0x1001)) step=$((0x1000)) ;;
  *) fail "unknown machine $machine" ;;
esac
set_load_align "$tmp/$file" "$align"
cp "$sample/$manifest" "$tmp/manifest"
pack_and_boot "$tmp" "$machine" "$board" "$loader" "$tmp/manifest"
show() { show_boot; }
[ $status = 0 ] || { show; fail "$machine: QEMU ended with status $status"; }
# the image moved by a multiple of the power of two
off=$(sed -n "s/^  Loading $file (offset \([-+]0x[0-9a-f]*\))\$/\1/p" "$tmp/txt")
[ -n "$off" ] || { show; fail "$machine: $file not relocated"; }
((${off/#+/} % step == 0)) || { show; fail "$machine: $file moved by $off, not a multiple of $step"; }
grep -qx 'verdict: ok ([0-9]* checks)' "$tmp/txt" || { show; fail "$machine: kernel verdict"; }
[ "$(grep '^roottask:' "$tmp/txt")" = $'roottask: running\nroottask: exiting with status 0' ] \
  || { show; fail "$machine: the root task did not end the boot"; }
echo "odd_align $machine: ok"
