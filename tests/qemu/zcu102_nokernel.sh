#!/usr/bin/env bash
# No kernel module: after the RAM report the loader stops with "No kernel module available"
# and the reboot prompt. Under U-Boot a key is typed at the prompt: the loader says
# "Rebooting." and resets the machine through the firmware, which says "resetting ...", and
# QEMU ends (run-qemu: status 123); no firmware banner follows.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-nokernel
expect
[ "$stops" = 1 ] && grep -qxF "No kernel module available" "$exp" || fail "model: no stop"
if [ "$firmware" = uboot ]; then
  # a key at the prompt: "Rebooting.", the firmware's reset, and no firmware banner follows
  stops=0
  boot --type ' ' --type-on "$prompt" --timeout 30
  [ "$status" = 123 ] || bad "status $status, expected the reset (123)"
  check_transcript
  [ "$(rest | od -An -c)" = "$(printf 'Rebooting.\n\nresetting ...\n' | od -An -c)" ] \
    || bad "after the key: '$(rest)', expected 'Rebooting.', a blank line, U-Boot's reset"
else
  boot
  [ "$status" = 0 ] || bad "no reboot prompt (status $status)"
  check_transcript
  [ -z "$(rest)" ] || bad "output behind the prompt"
fi
echo "zcu102_nokernel: ok"
