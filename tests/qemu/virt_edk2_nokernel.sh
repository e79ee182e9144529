#!/usr/bin/env bash
# An image without a kernel on QEMU virt under EDK2: the loader stops with the reboot prompt; a
# key press resets the machine through the firmware, which ends QEMU (run with -no-reboot) and
# the run with run-qemu's status 123.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt-nokernel "$tmp/nokernel.efi"
status=0
run_qemu virt-edk2 "$tmp/nokernel.efi" --type-on "Key press reboots..." --type x \
  --timeout 150 > "$tmp/log" || status=$?
[ "$status" = 123 ] || { plain "$tmp/log"; fail "no reboot prompt, or no reset after it ($status)"; }
plain "$tmp/log" > "$tmp/txt"
expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "No kernel module available" "" \
  "Key press reboots..." "Rebooting." "" || { cat "$tmp/txt"; fail "console text"; }
# "Rebooting." ends the console: the firmware does not start again
[ "$(tail -n 2 "$tmp/txt")" = "Rebooting." ] || { cat "$tmp/txt"; fail "output behind the reset"; }
grep -qE '^  Firmware memory map: [0-9]+ descriptors$' "$tmp/txt" || fail "no memory map line"
grep -qE '^  RAM: 0000000040000000 - [0-9a-f]{16}: [0-9]+kB$' "$tmp/txt" || fail "no RAM from 0x40000000"
echo "virt_edk2_nokernel: ok"
