#!/usr/bin/env bash
# "-noserial": nothing after the firmware's greeting, neither from the loader nor from the
# kernel (which reads the flag from its options record), and the root task still ends the boot
# with status 0.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -noserial"
boot
[ "$status" = 0 ] || bad "exit status $status, expected 0"
[ "$(tr -d '\r' < "$work/raw" | od -An -c)" = "$(greeting | od -An -c)" ] \
  || bad "console output behind the greeting"
echo "zcu102_noserial: ok"
