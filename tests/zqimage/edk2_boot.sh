#!/usr/bin/env bash
# A zqimage image of the board-less loader with a 3 MB payload under QEMU's stock EDK2: the
# firmware loads the extended image and starts the loader, which finds its module directory
# (it would stop with "bootstrap ELF file post-processing did not run" otherwise) and goes on
# to the no-platform stop.
#   edk2_boot.sh     (inputs ZQ_ZQIMAGE, ZQ_LOADER_NONE from the build's test environment)
#                    exit 77 (skipped) when the loader or QEMU is missing
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
zqimage=${ZQ_ZQIMAGE:?} loader=${ZQ_LOADER_NONE:?}
[ -f "$loader" ] || { echo "skipped: $loader not built"; exit 77; }
command -v qemu-system-aarch64 >/dev/null || { echo "skipped: no qemu-system-aarch64"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
head -c 3000001 /dev/urandom > "$tmp/kernel"
printf 'x' > "$tmp/tail"
printf 'kernel kernel\nmodule tail\n' > "$tmp/sys.txt"
"$zqimage" build --loader "$loader" -o "$tmp/image.efi" "$tmp/sys.txt"
"$zqimage" verify "$tmp/image.efi"
"$top/tools/run-qemu" virt-edk2 "$tmp/image.efi" --until "No platform found, hangup." --timeout 120 \
  > "$tmp/log" || { cat "$tmp/log"; fail "boot did not reach the no-platform stop"; }
sed 's/\x1b\[[0-9;]*[A-Za-z]//g; s/\r//g' "$tmp/log" > "$tmp/log.txt"
grep -qx "EFI Zq::Bootstrap" "$tmp/log.txt" || { cat "$tmp/log.txt"; fail "no greeting"; }
if grep -q "post-processing did not run" "$tmp/log.txt"; then cat "$tmp/log.txt"; fail "directory not found"; fi
echo "edk2_boot: ok"
