#!/usr/bin/env bash
# The board-less loader on QEMU xlnx-zcu102 under the project's minimal UEFI environment, at
# EL1 and at EL2: greets on the firmware console, then stops because no platform fits.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
image=$(input ZQ_LOADER_NONE)
[ -f "$image" ] || fail "$image not built"
[ -f "$(input ZQ_FIRMWARE)" ] || fail "firmware not built (make firmware)"
log=$(mktemp); trap 'rm -f $log $log.txt' EXIT
for el in el1 el2; do
  opt=(); [ $el = el2 ] && opt=(--el2)
  run_qemu zcu102 "$image" "${opt[@]}" --until "No platform found, hangup." --timeout 60 > "$log" \
    || { cat "$log"; fail "$el: boot did not reach the no-platform stop"; }
  plain "$log" > "$log.txt"
  expect_order "$log.txt" "EFI Zq::Bootstrap" "No platform found, hangup." \
    || { cat "$log.txt"; fail "$el: console text"; }
done
echo "zcu102_no_platform: ok"
