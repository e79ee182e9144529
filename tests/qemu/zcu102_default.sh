#!/usr/bin/env bash
# The sample system with the image tool's default loader command line: the RAM size scan, the
# module move, loading, KIP and options found, the final region dump and the kernel start, and
# the moved modules as the kernel sees them, against the input files. Under U-Boot the kernel
# also gets each of the firmware's run-time and ACPI ranges as a reserved (type 15) descriptor
# of its sub-type.
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest
expect
boot
check_transcript
check_kernel_ok
check_handoff
if [ "$firmware" = uboot ]; then
  n=0
  while read -r b e k sub _; do
    [ "$k" = Arch ] || continue
    grep -qE "^mem\[[0-9]+\] $b-$e type 15 sub $sub\$" "$work/text" \
      || bad "no reserved descriptor $b-$e sub $sub for the kernel"
    n=$((n + 1))
  done < "$work/firmware-regions"
  ((n > 0)) || bad "no run-time or ACPI range of U-Boot's"
fi
echo "zcu102_default: ok"
