#!/usr/bin/env bash
# No kernel module: after the RAM report the loader stops with "No kernel module available"
# and the reboot prompt.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-nokernel
expect
[ "$stops" = 1 ] && grep -qxF "No kernel module available" "$exp" || fail "model: no stop"
boot
[ "$status" = 0 ] || bad "no reboot prompt (status $status)"
check_transcript
[ -z "$(rest)" ] || bad "output behind the prompt"
echo "zcu102_nokernel: ok"
