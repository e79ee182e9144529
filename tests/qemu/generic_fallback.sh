#!/usr/bin/env bash
# The generic loader where the firmware describes no console (the project's test firmware on
# xlnx-zcu102: an empty ACPI table, no device tree): a WARNING line, the firmware's console
# for the whole boot, and no UART record for the kernel (the sample kernel, silent then, ends
# QEMU with its count of failed checks: those of the UART record and of the platform).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pack_and_boot "$tmp" zcu102 generic "$(input ZQ_LOADER_GENERIC)" "$(input ZQ_SAMPLE)/manifest"
case $status in 0|122|123|124|125) show_boot; fail "zcu102: QEMU ended with status $status, want the kernel's failed checks" ;; esac
expect_order "$tmp/txt" "EFI Zq::Bootstrap" \
  "WARNING: the firmware describes no console UART that the loader drives" \
  "         (device tree: no device tree; ACPI: no SPCR): the firmware console serves the whole" \
  "         boot, and the kernel is told of no UART." "Zq Bootstrapper" \
  "  RAM: 0000000000000000 - 000000007fffffff: 2097152kB" "  Starting kernel kernel.elf at 00200000" \
  || { show_boot; fail "zcu102: console text"; }
! grep -q '^kernel:' "$tmp/txt" || { show_boot; fail "zcu102: the kernel was told of a UART"; }
echo "generic_fallback zcu102: ok"
