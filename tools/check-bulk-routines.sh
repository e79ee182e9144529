#!/bin/sh
# Fails when the loader's bulk copy and fill routines are not the C library's optimized ones
# (gnu-efi's libefi and picolibc's size-optimized build both carry small byte loops of the
# same names).
#
#   check-bulk-routines.sh ELF [MAP]      MAP: the link map (default: bootstrap.map beside ELF)
#
# For memcpy, memmove and memset:
#   - the link map names a member of picolibc's release build (.../lib/release/libc.a) as the
#     definition that the link took;
#   - the routine is at least 128 bytes long (the byte loops are 28 to 88 bytes, the optimized
#     AArch64 routines several hundred);
#   - the loader's own code calls it (bl or b) at that definition's address.
# And the loader's own code calls none of gnu-efi's byte-loop helpers (CopyMem, SetMem,
# ZeroMem and their Rt forms). The loader's own code: the .text input sections of the objects
# whose path contains $ZQ_LOADER_OBJECTS (default: CMakeFiles/bootstrap.elf.dir/).
set -eu
elf=$1
map=${2:-$(dirname "$elf")/bootstrap.map}
nm=${NM:-aarch64-linux-gnu-nm}
objdump=${OBJDUMP:-aarch64-linux-gnu-objdump}
loader_objects=${ZQ_LOADER_OBJECTS:-CMakeFiles/bootstrap.elf.dir/}
routines="memcpy memmove memset"
status=0
fail() { echo "check-bulk-routines: $*" >&2; status=1; }

[ -f "$elf" ] || { echo "check-bulk-routines: no such file $elf" >&2; exit 1; }
[ -f "$map" ] || { echo "check-bulk-routines: no link map $map" >&2; exit 1; }

# hexadecimal text (with or without 0x) to a number; awk here need not have strtonum
hex='function hex(s,   i, v) {
  sub(/^0x/, "", s); s = tolower(s); v = 0
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}'

# From the memory map part of the link map: "def SYMBOL OBJECT" for every symbol definition
# and "code START SIZE OBJECT" for every non-empty .text input section.
facts=$(awk '
  function note() { if (sect ~ /^\.text/ && size != "0x0") print "code", addr, size, obj }
  /^Linker script and memory map/ { on = 1; next }
  !on { next }
  /^ \.[^ ]+$/ { sect = $1; pending = 1; next }
  /^ \.[^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]+$/ {
    sect = $1; addr = $2; size = $3; obj = $4; pending = 0; note(); next
  }
  pending && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]+$/ {
    addr = $1; size = $2; obj = $3; pending = 0; note(); next
  }
  { pending = 0 }
  /^ +0x[0-9a-f]+ +[^ ]+$/ && $2 !~ /^0x/ { print "def", $2, obj }
' "$map")

for fn in $routines; do
  obj=$(printf '%s\n' "$facts" | awk -v f="$fn" '$1 == "def" && $2 == f { print $3; exit }')
  case "$obj" in
    "") fail "$fn: no definition in the link map $map" ;;
    */lib/release/libc.a\(*) ;;
    *) fail "$fn: the link took $obj, not picolibc's release build (lib/release/libc.a)" ;;
  esac

  size=$($nm -S "$elf" | awk -v f="$fn" '$4 == f && ($3 == "T" || $3 == "t") { print $2 }' | head -n1)
  if [ -z "$size" ]; then
    fail "$fn is not linked into $elf"; continue
  fi
  dec=$(printf '%d' "0x$size")
  if [ "$dec" -lt 128 ]; then
    fail "$fn in $elf is a $dec-byte loop, not the optimized routine"
  fi
done

# "NAME ADDRESS" of the bulk routines as linked
addrs=$($nm "$elf" | awk -v list="$routines" '
  BEGIN { n = split(list, l, " "); for (i = 1; i <= n; i++) want[l[i]] = 1 }
  ($2 == "T" || $2 == "t") && ($3 in want) { print $3, $1 }')

# "SITE TARGET <NAME>" of every bl/b from the loader's code to a bulk routine or a gnu-efi
# memory helper
ranges=$(printf '%s\n' "$facts" | awk -v pat="$loader_objects" '$1 == "code" && index($4, pat) { print $2, $3 }')
calls=$($objdump -d --no-show-raw-insn "$elf" | awk -v ranges="$ranges" "$hex"'
  BEGIN {
    n = split(ranges, line, "\n")
    for (i = 1; i <= n; i++) { split(line[i], f, " "); lo[i] = hex(f[1]); hi[i] = lo[i] + hex(f[2]) }
  }
  ($2 == "bl" || $2 == "b") && $4 ~ /^<(memcpy|memmove|memset|CopyMem|SetMem|ZeroMem|RtCopyMem|RtSetMem|RtZeroMem)(\+0x[0-9a-f]+)?>$/ {
    site = substr($1, 1, length($1) - 1); at = hex(site)
    for (i = 1; i <= n; i++)
      if (at >= lo[i] && at < hi[i]) { print site, $3, $4; break }
  }')

[ -n "$ranges" ] || fail "no code of the loader's objects ($loader_objects) in $map"
for fn in $routines; do
  want=$(printf '%s\n' "$addrs" | awk -v f="$fn" '$1 == f { print $2; exit }')
  [ -n "$want" ] || continue
  count=$(printf '%s\n' "$calls" | awk -v f="<$fn>" -v w="$want" "$hex"'
    $3 == f && hex($2) == hex(w) { n++ } END { print n + 0 }')
  [ "$count" -gt 0 ] || fail "$fn: no call from the loader's code reaches the routine at 0x$want"
done
printf '%s\n' "$calls" | awk -v list="$addrs" "$hex"'
  BEGIN { n = split(list, l, "\n"); for (i = 1; i <= n; i++) { split(l[i], f, " "); at["<" f[1] ">"] = f[2] } }
  NF == 3 {
    if (!($3 in at)) { print "check-bulk-routines: the loader calls " $3 " at 0x" $1; bad = 1 }
    else if (hex($2) != hex(at[$3])) {
      print "check-bulk-routines: the call at 0x" $1 " goes to 0x" $2 ", not to " $3 " at 0x" at[$3]
      bad = 1
    }
  }
  END { exit bad }' >&2 || status=1
exit $status
