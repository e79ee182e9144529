#!/usr/bin/env bash
# check_presets.py refuses presets that the board table does not match, naming what differs:
# one case per kind of disagreement, each a changed copy of the project's presets (or table).
set -euo pipefail
check=$1 table=$2 presets=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$check" "$table" "$presets" || fail "the project's presets are refused"

# case NAME PYTHON-EDIT WANT: the presets changed by the edit (on p, the parsed file) give
# exactly the line WANT
case_() {
  local name=$1 edit=$2 want=$3
  python3 - "$presets" "$tmp/$name.json" "$edit" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))
exec(sys.argv[3])
json.dump(p, open(sys.argv[2], "w"))
PY
  if python3 "$check" "$table" "$tmp/$name.json" > "$tmp/$name.out"; then
    fail "$name: accepted"
  fi
  printf '%s\n' "$tmp/$name.json: $want" | diff -u - "$tmp/$name.out" || fail "$name: messages"
}
case_ no-configure 'p["configurePresets"] = [c for c in p["configurePresets"] if c["name"] != "qemu_virt"]' \
  "board qemu_virt: no configure preset 'qemu_virt'"
case_ wrong-board 'next(c for c in p["configurePresets"] if c["name"] == "zynqmp")["cacheVariables"]["BOARD"] = "qemu_virt"' \
  "configure preset 'zynqmp': BOARD is not 'zynqmp'"
case_ no-build 'p["buildPresets"] = [c for c in p["buildPresets"] if c["name"] != "none"]' \
  "board none: no build preset 'none' of configure preset 'none'"
case_ wrong-label 'next(c for c in p["testPresets"] if c["name"] == "zynqmp")["filter"]["include"]["label"] = "^board:zynq$"' \
  "board zynqmp: no test preset 'zynqmp' of the label ^board:zynqmp\$"
case_ no-workflow 'p["workflowPresets"] = [c for c in p["workflowPresets"] if c["name"] != "qemu_virt"]' \
  "board qemu_virt: no workflow preset 'qemu_virt' of its own presets"
case_ unknown-board 'p["configurePresets"].append({"name": "rpi", "inherits": "target", "cacheVariables": {"BOARD": "rpi"}})' \
  "configure preset 'rpi': BOARD 'rpi' is not in the board table"

# a board of the table without presets
{ cat "$table"; echo "rpi 90112 - - - - -"; } > "$tmp/boards.txt"
python3 "$check" "$tmp/boards.txt" "$presets" > "$tmp/rpi.out" && fail "a board without presets accepted"
grep -qxF "$presets: board rpi: no configure preset 'rpi'" "$tmp/rpi.out" || { cat "$tmp/rpi.out"; fail "rpi: messages"; }
echo "boards.presets_refused: ok"
