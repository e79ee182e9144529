#!/usr/bin/env bash
# The sample system with the image tool's default loader command line: the RAM size scan, the
# module move, loading, KIP and options found, the final region dump and the kernel start, and
# the moved modules as the kernel sees them, against the input files.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest
expect
boot
check_transcript
check_kernel_ok
check_handoff
echo "zcu102_default: ok"
