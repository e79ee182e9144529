#!/usr/bin/env bash
# RAM given by "-mem=" (no RAM size scan) under a "-maxmem=" limit: the second region is cut to
# the limit, the third dropped, a malformed occurrence ignored; the kernel gets the RAM as given.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -mem=0x1000 -mem=16M@0 -mem=496M@0x1000000 -mem=64M@0x40000000 -maxmem=384"
expect
expect_order "$exp" "Zq Bootstrapper" \
  "  Limiting 'RAM' region   [  1000000,  1fffffff] { 1f000000} to   [  1000000,  17ffffff] { 17000000} due to 384 MB size limit" \
  "  Dropping 'RAM' region   [ 40000000,  43ffffff] {  4000000} due to 384 MB size limit" \
  "  RAM: 0000000000000000 - 0000000000ffffff: 16384kB" "  RAM: 0000000001000000 - 0000000017ffffff: 376832kB" \
  "  Total RAM: 384MB" || fail "model: RAM list"
boot
check_transcript
check_kernel_ok
check_handoff
# the RAM descriptors of the KIP: exactly the two regions
grep '^mem\[' "$work/text" | sed -n '1,3p' > "$work/mem"
[ "$(sed -n '1,2p' "$work/mem")" = $'mem[0] 0-ffffff type 1 sub 0\nmem[1] 1000000-17ffffff type 1 sub 0' ] \
  && ! sed -n 3p "$work/mem" | grep -q ' type 1 ' || bad "RAM descriptors"
echo "zcu102_mem: ok"
