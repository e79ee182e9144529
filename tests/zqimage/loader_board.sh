#!/usr/bin/env bash
# The board each target build records in its loader: an image built without --board carries it
# as zqi:PT, the same --board is accepted, another one is refused naming both.
#   loader_board.sh   (inputs ZQ_ZQIMAGE, ZQ_BOARD_TABLE and each board's ZQ_LOADER_<BOARD>
#                     from the build's test environment); exit 77 (skipped) when none is built
set -euo pipefail
zqimage=${ZQ_ZQIMAGE:?}
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf 'kernel' > "$tmp/k"; printf 'module k\n' > "$tmp/m.txt"
seen=0
boards=$(awk '!/^#/ && NF { print $1 }' "${ZQ_BOARD_TABLE:?}")
for board in $boards; do
  var=ZQ_LOADER_$(tr a-z A-Z <<< "$board")
  loader=${!var:-}
  [ -f "$loader" ] || continue
  seen=$((seen + 1))
  "$zqimage" build -q --loader "$loader" -o "$tmp/i.efi" "$tmp/m.txt" || fail "$board: build"
  grep -qxF "image attributes: zqi:PT=\"$board\" zqi:uefi=\"y\"" <("$zqimage" list "$tmp/i.efi") \
    || fail "$board: zqi:PT: $("$zqimage" list "$tmp/i.efi" | sed -n 2p)"
  "$zqimage" build -q --board "$board" --loader "$loader" -o "$tmp/i.efi" "$tmp/m.txt" || fail "$board: --board $board"
  other=$(printf '%s\n' $boards | grep -vxF "$board" | head -1)   # another board of the table
  set +e; err=$("$zqimage" build -q --board "$other" --loader "$loader" -o "$tmp/j.efi" "$tmp/m.txt" 2>&1); st=$?; set -e
  [ $st = 1 ] || fail "$board: --board $other: status $st"
  [ "$err" = "zqimage: $loader: the loader is built for board '$board', not '$other' (leave out --board to take the loader's)" ] \
    || fail "$board: --board $other: $err"
  [ ! -e "$tmp/j.efi" ] || fail "$board: refused build left an image"
done
[ $seen -gt 0 ] || { echo "skipped: no loader built"; exit 77; }
echo "loader_board: ok ($seen loaders)"
