#!/usr/bin/env bash
# "-verify" on QEMU virt under EDK2 (qemu_virt board): with intact modules the loader reports
# "  Verified 6 modules" right behind the banner and the sample system boots with all checks
# passed; with one data byte of a module changed after the image was built (its stored digest
# left), it stops before it looks at memory, naming the module and both digests (md5sum here).
#   virt_verify.sh good|changed
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
case=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt "$tmp/sample.efi" "bootstrap -modaddr 0x01100000 -verify"
if [ "$case" = good ]; then
  status=0
  run_qemu virt-edk2 "$tmp/sample.efi" --timeout 150 > "$tmp/log" || status=$?
  plain "$tmp/log" > "$tmp/txt"
  [ $status = 0 ] || { cat "$tmp/txt"; fail "QEMU ended with status $status"; }
  grep -A2 -x "Zq Bootstrapper" "$tmp/txt" | sed -n 3p | grep -qx "  Verified 6 modules" \
    || { cat "$tmp/txt"; fail "no \"  Verified 6 modules\" behind the banner"; }
  expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "  Verified 6 modules" \
    "Regions of list 'regions'" "roottask: running" "roottask: exiting with status 0" \
    || { cat "$tmp/txt"; fail "console text"; }
  grep -q '^verdict: ok ' "$tmp/txt" || { cat "$tmp/txt"; fail "verdict"; }
  check_mbi_crcs "$tmp/txt" manifest-virt || { cat "$tmp/txt"; exit 1; }
else
  # the first data module's middle byte
  read -r index name off size < <(virt_module_at "$tmp/sample.efi" 3)
  stored=$(md5sum < "$sample/$name" | cut -d' ' -f1)
  printf '\xa5' | dd of="$tmp/sample.efi" bs=1 seek=$((off + size / 2)) conv=notrunc status=none
  computed=$(dd if="$tmp/sample.efi" iflag=skip_bytes,count_bytes skip=$off count=$size status=none \
             | md5sum | cut -d' ' -f1)
  [ "$stored" != "$computed" ] || fail "the changed byte was already 0xa5"
  run_qemu virt-edk2 "$tmp/sample.efi" --until "Key press reboots..." --timeout 150 > "$tmp/log" \
    || { plain "$tmp/log"; fail "no reboot prompt"; }
  plain "$tmp/log" > "$tmp/txt"
  msg="Module $index '$name': data do not match their MD5 digest: stored '$stored', computed '$computed'"
  expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "$msg" "" "Key press reboots..." \
    || { cat "$tmp/txt"; fail "console text"; }
  # the stop came before the memory lists
  grep -A3 -x "Zq Bootstrapper" "$tmp/txt" | sed -n 3p | grep -qxF "$msg" \
    || { cat "$tmp/txt"; fail "the message is not right behind the banner"; }
fi
echo "virt_verify $case: ok"
