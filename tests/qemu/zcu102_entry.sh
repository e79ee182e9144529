#!/usr/bin/env bash
# The state at kernel entry: the kernel finds x0 = 0 and TPIDR_EL0 as the firmware left it
# (zqfw sets 0x7a7166770000 before it starts the image); the loader's own thread pointer (its
# TLS block for the C library's errno) does not reach the kernel; IRQ and FIQ are masked
# (zqfw starts the image with both unmasked).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pack_and_boot "$tmp" zcu102 zynqmp "$(input ZQ_LOADER_ZYNQMP)" "$(input ZQ_SAMPLE)/manifest" --timeout 60
[ $status = 0 ] || { show_boot; fail "QEMU ended with status $status"; }
grep -qxF "kernel: entered with x0 0, tpidr_el0 7a7166770000" "$tmp/txt" \
  || { show_boot; fail "entry registers: $(grep '^kernel: entered' "$tmp/txt" || echo none)"; }
grep -qxF "check daif: ok" "$tmp/txt" \
  || { show_boot; fail "interrupt masks: $(grep '^check daif' "$tmp/txt" || echo 'no DAIF check')"; }
echo "zcu102_entry: ok"
