#!/bin/sh
# Turns the linked loader into the flat PE/COFF image (file offset = image offset), padded to
# the end of its data in the file (_edata), and makes the header's data section reach over the
# zero-initialised data behind them: its VirtualSize and SizeOfImage run to the image's end
# (_bootstrap_image_end). The start-up glue's header sets both to the file's end; a firmware
# zeroes what lies behind a section's bytes in the file, up to its VirtualSize.
set -eu
elf=$1 efi=$2
objcopy=${OBJCOPY:-aarch64-linux-gnu-objcopy}
nm=${NM:-aarch64-linux-gnu-nm}
$objcopy -j .text -j .sdata -j .data -j .dynamic -j .rel -j .rela -j '.rel.*' -j '.rela*' \
         -j .reloc -O binary "$elf" "$efi.tmp"
sym() {
  v=$($nm "$elf" | awk -v s="$1" '$3 == s { print $1 }')
  [ -n "$v" ] || { echo "make-efi: $elf has no symbol $1" >&2; exit 1; }
  printf '%d' "0x$v"
}
edata=$(sym _edata) data=$(sym _data) image_end=$(sym _bootstrap_image_end)
if [ "$(stat -c %s "$efi.tmp")" -gt "$edata" ]; then
  echo "make-efi: $efi.tmp is larger than _edata ($edata)" >&2; exit 1
fi
truncate -s "$edata" "$efi.tmp"

# little-endian fields of the header at file offsets
get() { od -An -tu$2 -j "$1" -N "$2" "$efi.tmp" | tr -d ' '; }
put32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) \
    $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" | dd of="$efi.tmp" bs=1 seek="$1" conv=notrunc status=none
}
pe=$(get 60 4) opt=$((pe + 24))
sections=$((opt + $(get $((pe + 20)) 2)))
sec=$((sections + 40))   # the second section: .data
name=$(dd if="$efi.tmp" bs=1 skip=$sec count=8 status=none | tr -d '\0')
if [ "$(get $pe 4)" != 17744 ] || [ "$(get $((pe + 6)) 2)" != 2 ] || [ "$name" != .data ] \
   || [ "$(get $((sec + 12)) 4)" != "$data" ] || [ "$(get $((sec + 8)) 4)" != $((edata - data)) ] \
   || [ "$(get $((sec + 16)) 4)" != $((edata - data)) ] || [ "$(get $((opt + 56)) 4)" != "$edata" ]; then
  echo "make-efi: $efi.tmp: the header is not the start-up glue's (PE signature, two sections," \
       "the second .data at _data ($data) with $((edata - data)) bytes, SizeOfImage _edata)" >&2
  exit 1
fi
put32 $((sec + 8)) $((image_end - data))   # VirtualSize
put32 $((opt + 56)) "$image_end"           # SizeOfImage
mv "$efi.tmp" "$efi"
