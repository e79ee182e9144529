#!/usr/bin/env bash
# A kernel with the feature "arm:hyp" under a loader running at EL1: the EL2 panic right after
# the kernel's KIP is found, then the reboot prompt.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-hyp
exp_greeting; exp_banner; exp_ram_scan; exp_ram_report; exp_scans; exp_mbi_and_moves; exp_kernel
exp_panic "Kernel requires EL2 (virtualization) but running in EL1."
boot --until "$prompt_cr"
[ "$status" = 0 ] || bad "no reboot prompt (status $status)"
check_transcript
[ -z "$(rest)" ] || bad "output behind the prompt"
echo "zcu102_hyp_el1: ok"
