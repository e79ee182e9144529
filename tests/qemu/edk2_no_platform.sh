#!/usr/bin/env bash
# The board-less loader on QEMU virt under the stock EDK2 firmware: greets on the firmware
# console, then stops because no platform fits.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
image=$(input ZQ_LOADER_NONE)
[ -f "$image" ] || fail "$image not built"
log=$(mktemp); trap 'rm -f $log $log.txt' EXIT
run_qemu virt-edk2 "$image" --until "No platform found, hangup." --timeout 120 > "$log" \
  || fail "boot did not reach the no-platform stop"
plain "$log" > "$log.txt"
expect_order "$log.txt" "EFI Zq::Bootstrap" "No platform found, hangup." || { cat "$log.txt"; fail "console text"; }
echo "edk2_no_platform: ok"
