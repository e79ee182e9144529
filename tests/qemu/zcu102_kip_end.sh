#!/usr/bin/env bash
# Memory descriptors must lie inside the loaded kernel: kernel-kipend.elf ends with its KIP
# page, cut here right behind the string list (the loadable segment and the KIP segment end at
# KIP + 0x400, where the descriptors begin). The page reaches on behind the kernel, the
# descriptors may not: the loader stops naming both ranges, before anything is written;
# `zqimage check` finds the same stop.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
sample=$(input ZQ_SAMPLE)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
k=$tmp/kernel-kipend.elf
phoff=$(le "$k" 32 8) phent=$(le "$k" 54 2) phnum=$(le "$k" 56 2) kip= load=
for ((j = 0; j < phnum; j++)); do
  p=$((phoff + j * phent))
  case $(le "$k" $p 4) in 1) load=$p ;; 16) kip=$p ;; esac
done
[ -n "$kip" ] && [ -n "$load" ] || fail "kernel-kipend.elf: no KIP or loadable segment"
kip_addr=$(le "$k" $((kip + 24)) 8) base=$(le "$k" $((load + 24)) 8)
cut=$((kip_addr + 0x400 - base))
put_le "$k" $((load + 32)) 8 $cut; put_le "$k" $((load + 40)) 8 $cut   # p_filesz, p_memsz
put_le "$k" $((kip + 32)) 8 $((0x400)); put_le "$k" $((kip + 40)) 8 $((0x400))
sed 's/^kernel kernel\.elf/kernel kernel-kipend.elf/' "$sample/manifest" > "$tmp/manifest"
pack_and_boot "$tmp" zcu102 zynqmp "$(input ZQ_LOADER_ZYNQMP)" "$tmp/manifest" --timeout 60
want=$(printf 'Memory descriptors \\[%x, [0-9a-f]+\\) lie outside the loaded kernel \\[%x, %x\\] that holds the KIP' \
  $((kip_addr + 0x400)) "$base" $((kip_addr + 0x3ff)))
grep -qE "^$want\$" "$tmp/txt" || { show_boot; fail "no stop naming the descriptors and the kernel"; }
! grep -q '^kernel: running' "$tmp/txt" || { show_boot; fail "the kernel was started"; }
# zqimage check finds the same stop, with the boot's console
[ "$status" = 125 ] || { show_boot; fail "status $status, not the loader's stop (125)"; }
same_stop_as_boot "$tmp/log" "$tmp/log" "$tmp/image.efi" \
  "$(printf 'Memory descriptors [%x, #) lie outside the loaded kernel [%x, %x] that holds the KIP' \
     $((kip_addr + 0x400)) "$base" $((kip_addr + 0x3ff)))" || { show_boot; fail "zqimage check"; }
echo "zcu102_kip_end: ok"
