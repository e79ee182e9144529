#!/usr/bin/env bash
# "-wait": the loader waits for a key on the serial input, goes on when one is typed, and the
# boot completes.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -wait"
exp_greeting; exp_wait; exp_banner; exp_ram_scan; exp_ram_report; exp_full_boot; exp_finish
t0=$(date +%s%N)
boot --type x --type-delay 3
t1=$(date +%s%N)
check_transcript
check_kernel_ok
# the key goes in no earlier than 2 s after the start (run-qemu counts whole seconds); a boot
# that did not wait ends well before that
(((t1 - t0) / 1000000 >= 2000)) || bad "the boot ended after $(((t1 - t0) / 1000000)) ms: no wait"
echo "zcu102_wait: ok"
