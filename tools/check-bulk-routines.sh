#!/bin/sh
# Fails when the loader's bulk copy and fill routines are not the C library's optimized ones
# (gnu-efi's libefi and picolibc's size-optimized build both carry small byte loops of the
# same names). The optimized AArch64 routines are several hundred bytes long.
set -eu
elf=$1
nm=${NM:-aarch64-linux-gnu-nm}
status=0
for fn in memcpy memmove memset; do
  size=$($nm -S "$elf" | awk -v f="$fn" '$4 == f && ($3 == "T" || $3 == "t") { print $2 }' | head -n1)
  if [ -z "$size" ]; then
    echo "check-bulk-routines: $fn is not linked into $elf" >&2; status=1; continue
  fi
  dec=$(printf '%d' "0x$size")
  if [ "$dec" -lt 128 ]; then
    echo "check-bulk-routines: $fn in $elf is a $dec-byte loop, not the optimized routine" >&2
    status=1
  fi
done
exit $status
