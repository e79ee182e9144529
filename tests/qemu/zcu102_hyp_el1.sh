#!/usr/bin/env bash
# A kernel with the feature "arm:hyp" under a loader running at EL1: the EL2 panic right after
# the kernel's KIP is found, then the reboot prompt.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-hyp
expect
[ "$stops" = 1 ] && tail -n 3 "$exp" | head -n 1 | grep -qxF "Kernel requires EL2 (virtualization) but running in EL1." \
  || fail "model: no EL2 stop"
boot
[ "$status" = 0 ] || bad "no reboot prompt (status $status)"
check_transcript
[ -z "$(rest)" ] || bad "output behind the prompt"
echo "zcu102_hyp_el1: ok"
