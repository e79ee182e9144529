#!/bin/sh
# Turns the linked loader into the flat PE/COFF image (file offset = image offset) and pads it
# to the end of its data (_edata), which is where the header's last section ends.
set -eu
elf=$1 efi=$2
objcopy=${OBJCOPY:-aarch64-linux-gnu-objcopy}
nm=${NM:-aarch64-linux-gnu-nm}
$objcopy -j .text -j .sdata -j .data -j .dynamic -j .rel -j .rela -j '.rel.*' -j '.rela*' \
         -j .reloc -O binary "$elf" "$efi.tmp"
edata=$($nm "$elf" | awk '$3 == "_edata" { print $1 }')
size=$(printf '%d' "0x$edata")
if [ "$(stat -c %s "$efi.tmp")" -gt "$size" ]; then
  echo "make-efi: $efi.tmp is larger than _edata ($size)" >&2; exit 1
fi
truncate -s "$size" "$efi.tmp"
mv "$efi.tmp" "$efi"
