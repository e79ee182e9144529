#!/usr/bin/env bash
# A kernel linked outside RAM, with a dynamic section: the loader places it in the lowest free
# 2 MiB-aligned block, shows the offset in its "Loading" line, and the kernel runs there.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-reloc
expect
grep -q '^  Loading kernel-reloc.elf (offset -0x[0-9a-f]*)$' "$exp" || fail "model: the kernel should move down"
boot
check_transcript
check_kernel_ok
# (the kernel's "running at" line, with its entry and link address, is part of the hand-off)
check_handoff
echo "zcu102_reloc: ok"
