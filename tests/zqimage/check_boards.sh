#!/usr/bin/env bash
# zqimage check of the sample system on every board of the board table that check models (those
# with a platform): the board's loader and its manifest (boards.txt) boot to the kernel, and the
# hand-off names the board, in the JSON's board and in the kernel info page's platform name,
# which the loader takes from its board. A board whose loader is not built is left out.
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
zqimage=$(input ZQ_ZQIMAGE)
sample=$(input ZQ_SAMPLE)
table=$(input ZQ_BOARD_TABLE)
[ -f "$sample/kernel.elf" ] || { echo "skipped: make sample"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-check-boards.XXXXXX")
trap 'rm -rf "$work"' EXIT

checked=0
while read -r board ram manifest; do
  var=ZQ_LOADER_${board^^}
  loader=${!var:-}
  [ -f "$loader" ] || { echo "$board: loader not built, left out"; continue; }
  "$zqimage" build -q --no-check --loader "$loader" -o "$work/$board.efi" "$sample/$manifest"
  status=0
  "$zqimage" check --json "$work/$board.json" "$work/$board.efi" > "$work/$board.console" \
    2> "$work/$board.err" || status=$?
  [ "$status" = 0 ] || { cat "$work/$board.err" "$work/$board.console"; fail "$board: check status $status"; }
  python3 - "$work/$board.json" "$board" <<'PY' || fail "$board: the hand-off"
import json, sys
j = json.load(open(sys.argv[1]))
board = sys.argv[2]
for key, want in (("verdict", "boots"), ("board", board), ("platform_name", board)):
    if j.get(key) != want:
        sys.exit(f"{key}: {j.get(key)!r}, want {want!r}")
PY
  checked=$((checked + 1))
done < <(awk '!/^#/ && NF && $5 != "-" { print $1, $5, $7 }' "$table")
[ "$checked" -gt 0 ] || { echo "skipped: no board's loader built"; exit 77; }
echo "zqimage.check_boards: $checked boards"
