#!/usr/bin/env bash
# No root task module: the loader warns and boots on with root-task entry 0; the kernel then
# fails exactly its two root-task checks and ends QEMU itself with status 1.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest-noroottask
expect
grep -qxF "  WARNING: No roottask module for node 0 -- setup might not boot!" "$exp" \
  || fail "model: no warning"
boot
check_transcript
check_handoff
[ "$status" = 1 ] || bad "exit status $status, expected 1"
rest > "$work/kernel"
grep '^check ' "$work/kernel" | grep -v ': ok$' > "$work/failed" || true
[ "$(sed 's/: FAIL (.*)$/: FAIL/' "$work/failed")" = $'check roottask-ip: FAIL\ncheck mem-roottask: FAIL' ] \
  || bad "failed checks: $(cat "$work/failed")"
[ "$(tail -n 2 "$work/kernel")" = $'verdict: FAIL (2 of 22 checks failed)\nkernel: no root task to start, exiting with status 1' ] \
  || bad "kernel end"
echo "zcu102_noroottask: ok"
