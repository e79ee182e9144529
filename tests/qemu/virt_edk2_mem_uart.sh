#!/usr/bin/env bash
# RAM given by "-mem=" over the console UART's registers, with "-presetmem=" under EDK2: the
# loader reserves the UART's page with a warning, presets the free RAM around it and the boot
# goes on to the root task (presetting the UART's registers would have switched the UART off
# at the first of them: the console would end in the middle of a presetting line).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt "$tmp/sample.efi" "bootstrap -mem=4K@0x9000000 -mem=2G@0x40000000 -presetmem=0x5a"
status=0
run_qemu virt-edk2 "$tmp/sample.efi" --timeout 150 > "$tmp/log" || status=$?
plain "$tmp/log" > "$tmp/txt"
[ $status = 0 ] || { cat "$tmp/txt"; fail "QEMU ended with status $status"; }
expect_order "$tmp/txt" "Zq Bootstrapper" "  RAM: 0000000009000000 - 0000000009000fff: 4kB" \
  "  WARNING: -mem= RAM covers the uart registers 9000000-9000fff: reserved" \
  "    [  9000000,   9000fff] {     1000} Arch   uart" "roottask: exiting with status 0" \
  || { cat "$tmp/txt"; fail "console text"; }
grep -q "^Presetting memory  *4[0-9a-f]\{7\} - " "$tmp/txt" || { cat "$tmp/txt"; fail "no presetting"; }
! grep -q "^Presetting memory  *9[0-9a-f]\{6\} " "$tmp/txt" || { cat "$tmp/txt"; fail "the UART's page preset"; }
grep -q "^  Starting kernel kernel-reloc.elf at " "$tmp/txt" || { cat "$tmp/txt"; fail "no kernel start"; }
echo "virt_edk2_mem_uart: ok"
