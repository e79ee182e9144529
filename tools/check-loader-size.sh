#!/bin/sh
# Fails when the loader misses its size goal or links code that its board cannot reach.
#
#   check-loader-size.sh BOARD ELF EFI [LIMIT]
#
# The BOARD's limit and the boards' classes come from the board table (boards.txt, or the file
# that ZQ_BOARD_TABLE names); LIMIT, when given, replaces the table's.
#   - EFI (the loader without payload) is at most the limit;
#   - ELF holds none of the code that no path of the BOARD's loader reaches (below): the
#     classes of the other boards that are not the BOARD's own (their UART drivers, board
#     classes, the UEFI platform for the board-less loader), the C library's allocator (the loader has no
#     heap; its output stream's buffer is static), its floating-point printf (the loader prints
#     no floating point and links the integer-only one);
#   - the image exports no function or object (the loader is compiled with hidden visibility
#     and links its libraries with --exclude-libs, so what it does not use is left out), except
#     the two sized/unsized operator delete, which the compiler declares itself with default
#     visibility.
set -eu
[ $# = 3 ] || [ $# = 4 ] || { echo "usage: check-loader-size.sh BOARD ELF EFI [LIMIT]" >&2; exit 2; }
board=$1 elf=$2 efi=$3 limit=${4:-}
table=${ZQ_BOARD_TABLE:-$(dirname "$0")/../boards.txt}
nm=${NM:-aarch64-linux-gnu-nm}
readelf=${READELF:-aarch64-linux-gnu-readelf}
status=0
fail() { echo "check-loader-size: $*" >&2; status=1; }

# names (C functions) that no board's loader reaches, then the C++ classes (every symbol of the
# class, its vtable included) that this board's does not: those of the table's other boards,
# less its own
unreachable_all="malloc calloc realloc free sbrk __d_vfprintf __f_vfprintf __dtoa_engine"
[ -f "$table" ] || { echo "check-loader-size: no board table $table" >&2; exit 2; }
rows=$(awk '!/^#/ && NF { print $1, $2, $4 }' "$table")
row=$(printf '%s\n' "$rows" | awk -v b="$board" '$1 == b')
[ -n "$row" ] || { echo "check-loader-size: unknown board '$board' (not in $table)" >&2; exit 2; }
[ -n "$limit" ] || limit=$(printf '%s\n' "$row" | awk '{ print $2 }')
own=$(printf '%s\n' "$row" | awk '{ print $3 }' | tr , '\n')
classes=$(printf '%s\n' "$rows" | awk -v b="$board" '$1 != b { print $3 }' | tr , '\n' \
  | grep -vxF -e - $(printf -- '-e %s ' $own) | sort -u)

for f in "$elf" "$efi"; do
  [ -f "$f" ] || { echo "check-loader-size: no such file $f" >&2; exit 1; }
done

size=$(stat -c %s "$efi")
[ "$size" -le "$limit" ] \
  || fail "$efi is $size bytes, more than the $limit allowed for board $board"

syms=$($nm -C "$elf" | awk '$2 ~ /^[TtWwDdBbRrVv]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
for s in $unreachable_all; do
  printf '%s\n' "$syms" | grep -qxF "$s" && fail "$board: $s is linked (no path of the loader calls it)"
done
for c in $classes; do
  n=$(printf '%s\n' "$syms" | grep -cE "(^|[^A-Za-z0-9_])$c::|^(vtable|typeinfo) for $c\$" || true)
  [ "$n" = 0 ] || fail "$board: $n symbols of $c are linked (the board cannot reach $c)"
done

exported=$($readelf --dyn-syms -W "$elf" | awk '
  ($4 == "FUNC" || $4 == "OBJECT") && $7 != "UND" && $8 != "_ZdlPv" && $8 != "_ZdlPvm" { print $8 }')
for s in $exported; do
  fail "exported from the image: $s"
done
exit $status
