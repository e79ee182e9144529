#!/usr/bin/env bash
# "-verify" on xlnx-zcu102: with intact modules the loader reports "  Verified 6 modules" right
# behind the banner and boots as without the option; with one data byte of a module changed
# after the image was built (its stored digest left), it stops before the RAM scan, naming the
# module, the stored and the computed digest (both checked with md5sum here).
#   zcu102_verify.sh good|changed
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
case=$1
make_image manifest "bootstrap -modaddr 0x01100000 -verify"
if [ "$case" = good ]; then
  expect
  grep -A2 -x "Zq Bootstrapper" "$exp" | sed -n 3p | grep -qx "  Verified 6 modules" \
    || fail "model: no \"  Verified 6 modules\" behind the banner"
  boot
  check_transcript
  check_kernel_ok
  check_handoff
else
  i=3; module_info $i   # the first data module
  [ "$m_kind" = 0 ] || fail "module $i is not a data module"
  at=$((m_off + m_size / 2))
  stored=$(md5sum < "$work/$m_name" | cut -d' ' -f1)
  printf '\xa5' | dd of="$image" bs=1 seek=$at conv=notrunc status=none
  computed=$(dd if="$image" iflag=skip_bytes,count_bytes skip=$m_off count=$m_size status=none \
             | md5sum | cut -d' ' -f1)
  [ "$stored" != "$computed" ] || fail "the changed byte was already 0xa5"
  expect
  msg="Module $i '$m_name': data do not match their MD5 digest: stored '$stored', computed '$computed'"
  [ "$stops" = 1 ] && grep -qxF "$msg" "$exp" || fail "model: not the digest stop '$msg'"
  boot
  check_transcript
  [ "$status" = 0 ] || bad "no reboot prompt (status $status)"
fi
echo "zcu102_verify $case: ok"
