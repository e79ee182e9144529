#!/usr/bin/env bash
# "-presetmem=0x5a": every free gap of RAM is preset after the node is set up and before the
# final region dump; the kernel samples free RAM and finds the value, and the released files of
# kernel, pager and root task now read as that value. Under U-Boot the kernel's free RAM also
# holds the firmware's boot-services memory, which the loader must not fill: every byte the
# kernel samples outside the firmware's regions holds the value, and the boot ends in the root
# task (the loader survived the filling).
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
make_image manifest "bootstrap -presetmem=0x5a"
expect
grep -q "^Presetting memory .* to '0x5a'$" "$exp" || fail "model: no presetting"
boot
check_transcript
check_kernel_ok
if [ "$firmware" = uboot ]; then
  check_preset_samples $((0x5a))
else
  grep -qxF "preset: 0x5a" "$work/text" || bad "the kernel did not find the preset value"
fi
check_handoff
echo "zcu102_presetmem: ok"
