#!/usr/bin/env bash
# No kernel module: after the RAM report the loader stops with "No kernel module available"
# and the reboot prompt. Under U-Boot a key is typed at the prompt: the loader says
# "Rebooting." and writes the board's reset registers, which QEMU's xlnx-zcu102 model does not
# act on, so the machine stays where it is (no firmware banner follows) until the time limit.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-nokernel
expect
[ "$stops" = 1 ] && grep -qxF "No kernel module available" "$exp" || fail "model: no stop"
if [ "$firmware" = uboot ]; then
  # a key at the prompt: "Rebooting.", and the machine stays (no firmware banner follows)
  stops=0
  boot --type ' ' --type-on "$prompt" --timeout 30
  [ "$status" = 124 ] || bad "status $status, expected the time limit (124)"
  check_transcript
  [ "$(rest | od -An -c)" = "$(printf 'Rebooting.\n\n' | od -An -c)" ] \
    || bad "after the key: '$(rest)', expected 'Rebooting.' and a blank line"
else
  boot
  [ "$status" = 0 ] || bad "no reboot prompt (status $status)"
  check_transcript
  [ -z "$(rest)" ] || bad "output behind the prompt"
fi
echo "zcu102_nokernel: ok"
