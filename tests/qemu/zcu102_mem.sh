#!/usr/bin/env bash
# RAM given by "-mem=" (no RAM size scan) under a "-maxmem=" limit: the second region is cut to
# the limit, the third dropped, a malformed occurrence ignored; the kernel gets the RAM as given.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -mem=0x1000 -mem=16M@0 -mem=496M@0x1000000 -mem=64M@0x40000000 -maxmem=384"
exp_greeting; exp_banner
ram_max 384
ram_add 0 $((0xffffff)); ram_add $((0x1000000)) $((0x1fffffff)); ram_add $((0x40000000)) $((0x43ffffff))
exp_ram_report; exp_full_boot; exp_finish
boot
check_transcript
check_kernel_ok
check_mbi_lines
# the RAM descriptors of the KIP: exactly the two regions
grep '^mem\[' "$work/text" | sed -n '1,3p' > "$work/mem"
[ "$(sed -n '1,2p' "$work/mem")" = $'mem[0] 0-ffffff type 1 sub 0\nmem[1] 1000000-17ffffff type 1 sub 0' ] \
  && ! sed -n 3p "$work/mem" | grep -q ' type 1 ' || bad "RAM descriptors"
echo "zcu102_mem: ok"
