#!/usr/bin/env bash
# A kernel with the feature "arm:hyp" under a loader running at EL2: it boots and runs at EL2.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-hyp
exp_greeting; exp_banner; exp_ram_scan; exp_ram_report; exp_full_boot; exp_finish
boot --el2
check_transcript
check_kernel_ok
check_mbi_lines
grep -q '^kernel: running at EL2, ' "$work/text" || bad "kernel not at EL2"
grep -qxF 'feature: arm:hyp' "$work/text" || bad "feature string"
echo "zcu102_hyp_el2: ok"
