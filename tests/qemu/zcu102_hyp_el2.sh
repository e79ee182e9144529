#!/usr/bin/env bash
# A kernel with the feature "arm:hyp" under a loader running at EL2: it boots and runs at EL2.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-hyp
expect --el 2
boot --el2
check_transcript
check_kernel_ok
check_handoff
grep -q '^kernel: running at EL2, ' "$work/text" || bad "kernel not at EL2"
grep -qxF 'feature: arm:hyp' "$work/text" || bad "feature string"
echo "zcu102_hyp_el2: ok"
