#!/usr/bin/env bash
# A kernel linked outside RAM, with a dynamic section: the loader places it in the lowest free
# 2 MiB-aligned block, shows the offset in its "Loading" line, and the kernel runs there.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-reloc
exp_greeting; exp_banner; exp_ram_scan; exp_ram_report; exp_full_boot; exp_finish
((s_off[kern] < 0)) || fail "model: the kernel should move down"
boot
check_transcript
check_kernel_ok
check_mbi_lines
read_elf "$kern"
grep -qxF "kernel: running at EL1, entry $(hex "$kernel_entry"), linked at $(hex "$elf_entry")" "$work/text" \
  || bad "kernel entry line"
echo "zcu102_reloc: ok"
