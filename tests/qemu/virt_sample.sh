#!/usr/bin/env bash
# The sample system on QEMU virt under stock firmware (EDK2 or U-Boot), at EL1 or EL2: the
# loader takes RAM and the firmware's ranges from the memory map, relocates kernel, pager and
# root task into RAM and starts the kernel; the kernel's checks pass, the module CRCs match the
# input files and the root task ends QEMU with status 0.
#   virt_sample.sh MACHINE EL [net [METHOD]]   (MACHINE virt-edk2 or virt-uboot, EL el1 or el2;
#                        net: the image booted over QEMU's user-mode network with no disk, by
#                        METHOD tftp (the default) or, under EDK2, http)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
machine=$1 el=$2 net=${3:-} method=${4:-tftp}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt "$tmp/sample.efi"
opt=(); [ "$el" = el2 ] && opt=(--el2)
[ "$net" = net ] && opt+=(--net "$method")
status=0
run_qemu "$machine" "$tmp/sample.efi" "${opt[@]}" --timeout 150 > "$tmp/log" || status=$?
plain "$tmp/log" > "$tmp/txt"
[ $status = 0 ] || { cat "$tmp/txt"; fail "$machine $el: QEMU ended with status $status"; }
n=${el#el}
# over the network, the firmware fetched the whole image by METHOD (in the size it reports)
# and started what it fetched
if [ "$net" = net ]; then
  size=$(stat -c %s "$tmp/sample.efi")
  case $machine/$method in
    virt-edk2/tftp) want_net=("  NBP filesize is $size Bytes") ;;
    virt-uboot/tftp) want_net=("Bytes transferred = $size ($(printf %x "$size") hex)") ;;
    virt-edk2/http) want_net=("  URI: http://10.0.2.100/boot.efi" "  File Size: $size Bytes"
      "BdsDxe: starting Boot0099 \"netboot boot.efi\" from Uri(http://10.0.2.100/boot.efi)") ;;
    *) fail "no boot by $method on $machine" ;;
  esac
  expect_order "$tmp/txt" "${want_net[@]}" "EFI Zq::Bootstrap" \
    || { cat "$tmp/txt"; fail "$machine $el: not booted over the network by $method"; }
fi
expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "Regions of list 'regions'" \
  "feature: utest_opts=abc............." "roottask: running" "roottask: exiting with status 0" \
  || { cat "$tmp/txt"; fail "$machine $el: console text"; }
# all three programs were placed into RAM (from 0x40000000), away from their link addresses
for m in kernel-reloc.elf mempgr-pie.elf roottask-pie.elf; do
  grep -qE "^  Loading $m \(offset [-+]0x[0-9a-f]+\)$" "$tmp/txt" \
    || { cat "$tmp/txt"; fail "$machine $el: $m not relocated"; }
done
grep -qE "^kernel: running at EL$n, entry [4-9a-f][0-9a-f]{7}, linked at 100000000$" "$tmp/txt" \
  || { cat "$tmp/txt"; fail "$machine $el: kernel not running at EL$n in RAM"; }
grep -qE '^kernel: entered with x0 0, tpidr_el0 [0-9a-f]+$' "$tmp/txt" \
  || { cat "$tmp/txt"; fail "$machine $el: kernel entered with x0 other than 0"; }
grep -q '^verdict: ok ' "$tmp/txt" || { cat "$tmp/txt"; fail "$machine $el: verdict"; }
! grep -E '^check .*: FAIL|WARNING' "$tmp/txt" || fail "$machine $el: failed checks or warnings"
# the firmware's run-time memory reaches the kernel as reserved (Arch) memory
grep -qE '^    \[ *[0-9a-f]+, *[0-9a-f]+\] \{ *[0-9a-f]+\} Arch   efi_runtime$' "$tmp/txt" \
  || { cat "$tmp/txt"; fail "$machine $el: no firmware run-time region"; }
grep -qE '^mem\[[0-9]+\] [0-9a-f]+-[0-9a-f]+ type 15 sub 1$' "$tmp/txt" \
  || { cat "$tmp/txt"; fail "$machine $el: no run-time descriptor for the kernel"; }
check_mbi_crcs "$tmp/txt" manifest-virt || { cat "$tmp/txt"; exit 1; }
# zqimage check with the firmware's map shipped for this machine prints the same console and
# hands over what the kernel received (a boot over the network has another map: the firmware's
# network stack holds memory of its own)
if [ "$net" != net ]; then
  "$(input ZQ_ZQIMAGE)" check --memory-map "${machine#virt-}" --el "$n" --json "$tmp/check.json" \
    "$tmp/sample.efi" > "$tmp/check.out" || fail "$machine $el: zqimage check: the boot would stop"
  same_as_boot "$tmp/txt" $(($(grep -nxm1 'Zq Bootstrapper' "$tmp/txt" | cut -d: -f1) - 2)) "$tmp/check.out" "$tmp/check.json" || fail "$machine $el: zqimage check"
fi
echo "virt_sample $machine $el${net:+ $net $method}: ok"
