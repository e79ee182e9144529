#!/usr/bin/env bash
# The state at kernel entry: the kernel finds x0 = 0 and TPIDR_EL0 as the firmware left it
# (zqfw sets 0x7a7166770000 before it starts the image); the loader's own thread pointer (its
# TLS block for the C library's errno) does not reach the kernel.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
sample=$(input ZQ_SAMPLE)
zqimage=$(input ZQ_ZQIMAGE)
loader=$(input ZQ_LOADER_ZYNQMP)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$zqimage" build --loader "$loader" -o "$tmp/image.efi" "$sample/manifest" > "$tmp/zqimage.log" 2>&1 \
  || { cat "$tmp/zqimage.log"; fail "zqimage build"; }
status=0
run_qemu zcu102 "$tmp/image.efi" --timeout 60 > "$tmp/log" 2>&1 || status=$?
plain "$tmp/log" > "$tmp/txt"
[ $status = 0 ] || { cat "$tmp/txt" >&2; fail "QEMU ended with status $status"; }
grep -qxF "kernel: entered with x0 0, tpidr_el0 7a7166770000" "$tmp/txt" \
  || { cat "$tmp/txt" >&2; fail "entry registers: $(grep '^kernel: entered' "$tmp/txt" || echo none)"; }
echo "zcu102_entry: ok"
