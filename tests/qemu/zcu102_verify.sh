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
exp_greeting; exp_banner
if [ "$case" = good ]; then
  say "  Verified $nmods modules"
  exp_ram_scan; exp_ram_report; exp_full_boot; exp_finish
  boot
  check_transcript
  check_kernel_ok
  check_mbi_lines
else
  i=$(first_of 0)   # the first data module
  at=$((m_off[i] + m_size[i] / 2))
  stored=$(md5sum < "$work/${m_name[i]}" | cut -d' ' -f1)
  printf '\xa5' | dd of="$image" bs=1 seek=$at conv=notrunc status=none
  computed=$(dd if="$image" iflag=skip_bytes,count_bytes skip=${m_off[i]} count=${m_size[i]} status=none \
             | md5sum | cut -d' ' -f1)
  [ "$stored" != "$computed" ] || fail "the changed byte was already 0xa5"
  exp_panic "Module $i '${m_name[i]}': data do not match their MD5 digest: stored '$stored', computed '$computed'"
  boot --until "$prompt_cr"
  check_transcript
  [ "$status" = 0 ] || bad "no reboot prompt (status $status)"
fi
echo "zcu102_verify $case: ok"
