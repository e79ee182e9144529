#!/usr/bin/env bash
# The reboot after a loader stop resets the machine (reset.sh MACHINE): an image without a
# kernel stops with the reboot prompt, a key is typed at it, the loader says "Rebooting." and
# resets through the firmware; QEMU (run by run-qemu with -no-reboot) ends at once and run-qemu
# says so with its status 123, within seconds of the key rather than at the time limit. Then a
# file that is no image, which the firmware does not start (status 122, the firmware's line),
# and under EDK2 with Secure Boot an image not signed with an enrolled key.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1
case $machine in
  zcu102*) board=zynqmp loader=$(input ZQ_LOADER_ZYNQMP) manifest=manifest-nokernel ;;
  virt-*) board=qemu_virt loader=$(input ZQ_LOADER_QEMU_VIRT) manifest=manifest-virt-nokernel ;;
  *) fail "unknown machine '$machine'" ;;
esac
sample=$(input ZQ_SAMPLE)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
[ "$machine" != zcu102 ] || export ZQ_FIRMWARE=$(input ZQ_FIRMWARE)
limit=90

# boot IMAGE [run-qemu options]: $status, $took (seconds), $work/txt and $work/err
boot() {
  local image=$1 start
  shift
  start=$(date +%s)
  status=0
  run_qemu "$machine" "$image" --timeout "$limit" "$@" > "$work/log" 2> "$work/err" || status=$?
  took=$(($(date +%s) - start))
  plain "$work/log" > "$work/txt"
}
show() { cat "$work/txt" "$work/err" >&2; }

"$(input ZQ_ZQIMAGE)" build --board "$board" --loader "$loader" -o "$work/image.efi" \
  "$sample/$manifest" > /dev/null 2>&1 || fail "zqimage build $manifest"
boot "$work/image.efi" --type-on "Key press reboots..." --type ' '
[ "$status" = 123 ] || { show; fail "status $status after the key, expected the reset (123)"; }
[ "$(cat "$work/err")" = $'\nrun-qemu: the machine reset' ] || { show; fail "run-qemu's message"; }
expect_order "$work/txt" "No kernel module available" "" "Key press reboots..." "Rebooting." "" \
  || { show; fail "console text"; }
# the reset is the last thing: no firmware starts again behind "Rebooting."
[ "$(sed -n '/^Rebooting\.$/,$p' "$work/txt" | grep -c 'Zq Bootstrapper\|UEFI firmware\|U-Boot 20')" = 0 ] \
  || { show; fail "the firmware started again"; }
[ "$took" -lt 45 ] || fail "the reset took ${took}s (time limit ${limit}s)"
echo "$machine: reset after ${took}s"

# refused: a file that is no image (from the firmware's own recorded lines, see run-qemu)
head -c 8192 "$sample/kernel.elf" > "$work/noimage.efi"
case $machine in
  virt-edk2) line='BdsDxe: failed to load Boot0001 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x1,0x0): Not Found' ;;
  virt-uboot) line='No UEFI binary known at 0x40400000' ;;
  zcu102-uboot) line='No UEFI binary known at 0x18000000' ;;
  zcu102) line='zqfw: cannot start the image at 0x810000000 (FW_STAGE): no MZ signature' ;;
esac
refused() {
  [ "$status" = 122 ] || { show; fail "$1: status $status, expected the refusal (122)"; }
  [ "$(cat "$work/err")" = $'\nrun-qemu: the firmware did not start the image: '"$2" ] \
    || { show; fail "$1: run-qemu's message"; }
  grep -qF "$2" "$work/txt" || { show; fail "$1: the firmware's line is not on the console"; }
  [ "$took" -lt 45 ] || fail "$1: the refusal took ${took}s (time limit ${limit}s)"
  echo "$machine: $1 refused after ${took}s"
}
boot "$work/noimage.efi"
refused "no image" "$line"
if [ "$machine" = virt-edk2 ]; then
  boot "$work/image.efi" --secure-boot
  refused "unsigned" "${line% Not Found} Access Denied"
fi
echo "reset $machine: ok"
