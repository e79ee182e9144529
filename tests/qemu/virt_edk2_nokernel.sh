#!/usr/bin/env bash
# An image without a kernel on QEMU virt under EDK2: the loader stops with the reboot prompt; a
# key press resets the machine through the firmware, which then starts again.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt-nokernel "$tmp/nokernel.efi"
# (the second boot is watched up to the firmware's greeting only: that shows the reset)
run_qemu virt-edk2 "$tmp/nokernel.efi" --type-on "Key press reboots..." --type x \
  --until "UEFI firmware (version" --until-count 2 --timeout 150 > "$tmp/log" \
  || { plain "$tmp/log"; fail "no reboot prompt, or no reset after it"; }
plain "$tmp/log" > "$tmp/txt"
expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "No kernel module available" "" \
  "Key press reboots..." "Rebooting." "" || { cat "$tmp/txt"; fail "console text"; }
# the firmware started again after "Rebooting."
awk '/^Rebooting\.$/ { r = 1 } r && /^UEFI firmware \(version/ { f = 1 } END { exit !f }' "$tmp/txt" \
  || { cat "$tmp/txt"; fail "no reset through the firmware"; }
grep -qE '^  Firmware memory map: [0-9]+ descriptors$' "$tmp/txt" || fail "no memory map line"
grep -qE '^  RAM: 0000000040000000 - [0-9a-f]{16}: [0-9]+kB$' "$tmp/txt" || fail "no RAM from 0x40000000"
echo "virt_edk2_nokernel: ok"
