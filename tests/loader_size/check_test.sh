#!/usr/bin/env bash
# tools/check-loader-size.sh passes the loaders of the target builds at their boards' limits and
# fails, with its messages, on a loader over its limit and on relinks of the zynqmp loader (the
# build's own link command) that link what the board cannot reach: the PL011 driver, the C
# library's double-precision printf, its allocator, an exported function; and that each loader's
# PE header maps its zero-initialised data behind the file.
set -euo pipefail
top=$1
check=$top/tools/check-loader-size.sh
# the target builds (from the loaders in the build's test environment)
dir=$(dirname "${ZQ_LOADER_ZYNQMP:?}")
[ -f "$dir/bootstrap.efi" ] || { echo "SKIP: $dir/bootstrap.efi not built"; exit 77; }
command -v aarch64-linux-gnu-g++ >/dev/null || { echo "SKIP: no cross compiler"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# every board's loader at the limit of the board table (boards.txt), as the build checks it
table=${ZQ_BOARD_TABLE:?}
boards=$(awk '!/^#/ && NF { print $1 }' "$table")
loaders=()
for board in $boards; do
  var=ZQ_LOADER_${board^^}
  efi=${!var:?no $var in the test environment}
  loaders+=("$efi")
  [ -f "$efi" ] || continue
  sh "$check" $board "${efi%.efi}.elf" "$efi" 2> "$tmp/err" \
    || { cat "$tmp/err"; fail "$board: the build's loader is refused"; }
done

# The header of each loader, as an independent reader (llvm-readobj) sees it: the data section
# stored at its address up to the end of the file, its VirtualSize and SizeOfImage reaching to
# the image's end, over the zero-initialised data (ELF .bss), which lie behind the file.
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14 || true)
[ -n "$readobj" ] || fail "no llvm-readobj (package llvm)"
for efi in "${loaders[@]}"; do
  [ -f "$efi" ] || continue
  elf=${efi%.efi}.elf board=$(basename "$(dirname "$efi")")
  sym() { printf '%d' "0x$(aarch64-linux-gnu-nm "$elf" | awk -v s="$1" '$3 == s { print $1 }')"; }
  data=$(sym _data) end=$(sym _bootstrap_image_end) size=$(stat -c %s "$efi")
  read -r bss bss_size < <(aarch64-linux-gnu-readelf -SW "$elf" | awk '{ for (i = 1; i < NF; i++) if ($i == ".bss") print $(i + 2), $(i + 4) }')
  bss_end=$((0x$bss + 0x$bss_size))
  "$readobj" --file-headers --sections "$efi" > "$tmp/$board.hdr"
  got=$(awk '/SizeOfImage:/ { print "SizeOfImage", $2 }
             /Name: .data / { d = 1 } d && /VirtualSize:|VirtualAddress:|RawDataSize:|PointerToRawData:/ { print $1, $2 }
             d && /Characteristics/ { d = 0 }' "$tmp/$board.hdr" | sed 's/://' \
        | while read -r k v; do printf '%s %d\n' "$k" "$v"; done)
  want=$(printf '%s\n' "SizeOfImage $end" "VirtualSize $((end - data))" "VirtualAddress $data" \
    "RawDataSize $((size - data))" "PointerToRawData $data")
  [ "$got" = "$want" ] || { diff -u <(echo "$want") <(echo "$got") >&2; fail "$board: the header's data section"; }
  [ "$size" -le $(((0x$bss + 511) / 512 * 512)) ] && [ "$bss_end" -le "$end" ] \
    || fail "$board: .bss [0x$bss, $(printf %#x $bss_end)) is not behind the file ($size bytes) inside the image ($end)"
done

# expect NAME BOARD ELF EFI LIMIT -- LINE...: the check fails with exactly these lines
expect() {
  local name=$1 board=$2 elf=$3 efi=$4 lim=$5; shift 6
  if sh "$check" "$board" "$elf" "$efi" "$lim" 2> "$tmp/$name.err"; then
    fail "$name: the check passed"
  fi
  printf '%s\n' "$@" > "$tmp/$name.want"
  diff -u "$tmp/$name.want" "$tmp/$name.err" || fail "$name: messages"
}

# one page over the limit
size=$(stat -c %s "$dir/bootstrap.efi")
expect over zynqmp "$dir/bootstrap.elf" "$dir/bootstrap.efi" $((size - 4096)) -- \
  "check-loader-size: $dir/bootstrap.efi is $size bytes, more than the $((size - 4096)) allowed for board zynqmp"

# the zynqmp loader taken for the board-less one: every class of the table's boards is one that
# the board-less loader cannot reach
msgs=()
for c in $(awk '!/^#/ && NF && $4 != "-" { print $4 }' "$table" | tr , '\n' | sort -u); do
  n=$(aarch64-linux-gnu-nm -C "$dir/bootstrap.elf" | awk '$2 ~ /^[TtWwDdBbRrVv]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
    | grep -cE "(^|[^A-Za-z0-9_])$c::|^(vtable|typeinfo) for $c\$" || true)
  [ "$n" = 0 ] || msgs+=("check-loader-size: none: $n symbols of $c are linked (the board cannot reach $c)")
done
[ ${#msgs[@]} -ge 3 ] || fail "the zynqmp loader links fewer than 3 board classes: ${msgs[*]}"
expect as-none none "$dir/bootstrap.elf" "$dir/bootstrap.efi" 1000000 -- "${msgs[@]}"

# relink NAME SED-EXPRESSION [OBJECT]: the zynqmp loader linked by the build's command, changed
# by the sed expression, with one more object (kept by -u of its symbol loader_extra)
link=$(cat "$dir/CMakeFiles/bootstrap.elf.dir/link.txt")
case $link in *" -o bootstrap.elf "*) ;; *) fail "unexpected link command: $link" ;; esac
relink() {
  local name=$1 edit=$2 obj=${3:-} cmd
  cmd=$(printf '%s\n' "$link" | sed -e "$edit" \
    -e "s| -o bootstrap.elf | -o $tmp/$name.elf ${obj:+$obj -Wl,-u,loader_extra} |" \
    -e "s|-Wl,-Map=[^ ]*|-Wl,-Map=$tmp/$name.map|")
  (cd "$dir" && eval "$cmd") > "$tmp/$name.ld" 2>&1 || { cat "$tmp/$name.ld"; fail "$name: link"; }
  OBJCOPY=aarch64-linux-gnu-objcopy sh "$top/tools/make-efi.sh" "$tmp/$name.elf" "$tmp/$name.efi"
}
asm() { # NAME LINE...: an object of these assembly lines
  local name=$1; shift
  printf '%s\n' "$@" > "$tmp/$name.S"
  aarch64-linux-gnu-gcc -c "$tmp/$name.S" -o "$tmp/$name.o"
}
big=1000000

# an object of the loader that reaches the PL011 driver (its vtable)
asm pl011 '.text' '.global loader_extra' '.hidden loader_extra' 'loader_extra:' \
  '  adrp x0, _ZTV10Uart_pl011' '  ret'
relink pl011 '' "$tmp/pl011.o"
n=$(aarch64-linux-gnu-nm -C "$tmp/pl011.elf" | grep -c 'Uart_pl011' || true)
expect pl011 zynqmp "$tmp/pl011.elf" "$tmp/pl011.efi" $big -- \
  "check-loader-size: zynqmp: $n symbols of Uart_pl011 are linked (the board cannot reach Uart_pl011)"

# the C library's default printf (with floating point)
relink dprintf 's| -Wl,--defsym=vfprintf=__i_vfprintf||'
expect dprintf zynqmp "$tmp/dprintf.elf" "$tmp/dprintf.efi" $big -- \
  "check-loader-size: zynqmp: __d_vfprintf is linked (no path of the loader calls it)" \
  "check-loader-size: zynqmp: __dtoa_engine is linked (no path of the loader calls it)"

# the allocator (with the memory source it needs, which the loader does not define), and a
# function of the loader's that is exported
asm malloc '.text' '.global loader_extra' '.hidden loader_extra' 'loader_extra:' '  b malloc' \
  '.global sbrk' '.hidden sbrk' 'sbrk:' '  mov x0, #-1' '  ret'
relink malloc '' "$tmp/malloc.o"
expect malloc zynqmp "$tmp/malloc.elf" "$tmp/malloc.efi" $big -- \
  "check-loader-size: zynqmp: malloc is linked (no path of the loader calls it)" \
  "check-loader-size: zynqmp: free is linked (no path of the loader calls it)" \
  "check-loader-size: zynqmp: sbrk is linked (no path of the loader calls it)"
asm exported '.text' '.global loader_extra' '.type loader_extra, %function' 'loader_extra:' '  ret'
relink exported '' "$tmp/exported.o"
expect exported zynqmp "$tmp/exported.elf" "$tmp/exported.efi" $big -- \
  "check-loader-size: exported from the image: loader_extra"

echo "loader_size.check: ok"
