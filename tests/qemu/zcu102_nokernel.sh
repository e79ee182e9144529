#!/usr/bin/env bash
# No kernel module: after the RAM report the loader stops with "No kernel module available"
# and the reboot prompt.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-nokernel
exp_greeting; exp_banner; exp_ram_scan; exp_ram_report; exp_panic "No kernel module available"
boot --until "$prompt_cr"
[ "$status" = 0 ] || bad "no reboot prompt (status $status)"
check_transcript
[ -z "$(rest)" ] || bad "output behind the prompt"
echo "zcu102_nokernel: ok"
