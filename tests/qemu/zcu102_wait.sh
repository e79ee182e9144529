#!/usr/bin/env bash
# "-wait": the loader waits for a key on the serial input, goes on when one is typed, and the
# boot completes.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -wait"
expect
expect_order "$exp" "EFI Zq::Bootstrap" "" "Zq Bootstrapper is waiting for key input to continue..." \
  "    ...going on." "" "Zq Bootstrapper" || fail "model: no wait lines"
# The key is typed once the loader asks for it: typed earlier, it would be lost when the board
# resets the UART. A loader that did not wait would have booted without it; that the wait
# lines and the rest of the transcript appear in order is checked below.
boot --type x --type-on "waiting for key input to continue..."
check_transcript
check_kernel_ok
echo "zcu102_wait: ok"
