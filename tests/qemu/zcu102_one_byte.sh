#!/usr/bin/env bash
# One-byte modules are ranges: a one-byte module behind the sample's modules and one in front
# of them stay reserved through the module move and "-presetmem=0x5a", so the kernel finds both
# with the CRC of their files, and the memory descriptors cover them.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
sample=$(input ZQ_SAMPLE)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
printf 'A' > "$tmp/one-a.bin"
printf 'B' > "$tmp/one-b.bin"
{ echo "cmdline bootstrap -presetmem=0x5a"; echo "module one-a.bin"; cat "$sample/manifest"
  echo "module one-b.bin"; } > "$tmp/manifest"
pack_and_boot "$tmp" zcu102 zynqmp "$(input ZQ_LOADER_ZYNQMP)" "$tmp/manifest" --timeout 60
show() { show_boot; }
[ $status = 0 ] || { show; fail "QEMU ended with status $status"; }
for m in one-a.bin one-b.bin; do
  line=$(grep -E "^mbi\[[0-9]+\] [0-9a-f]+-[0-9a-f]+ crc32 [0-9a-f]+ $m\$" "$tmp/txt") \
    || { show; fail "no mbi line for $m"; }
  set -- $line
  [ "$4" = "$(crc32 "$tmp/$m")" ] || { show; fail "$m: CRC $4, the file's is $(crc32 "$tmp/$m")"; }
done
grep -qx 'preset: 0x5a' "$tmp/txt" || { show; fail "preset report"; }
grep -qx 'verdict: ok ([0-9]* checks)' "$tmp/txt" || { show; fail "kernel verdict"; }
echo "zcu102_one_byte: ok"
