#!/usr/bin/env bash
# Measured boot on QEMU virt with an emulated TPM (run-qemu --tpm), under EDK2 or U-Boot: the
# sample system boots to its root task's end, the loader says right behind the banner what it
# measured, and PCR 9 and 12 of every active bank, read back after the boot, equal zqimage pcr's
# prediction and the replay of pcr_replay.py (hashlib over the modules as packed). With one data
# byte of a module changed after the build (unsigned image, no -verify), PCR 9 differs from the
# unchanged image's and equals the changed image's prediction; PCR 12 stays. With "-nomeasure"
# the loader measures nothing and says nothing of it: PCR 9 and 12 stay zero. Signed (with the
# test key that the Secure Boot firmware trusts) and booted with Secure Boot enforced, the image
# is measured as unsigned: the signature lies outside the modules.
#   virt_measure.sh virt-edk2|virt-uboot good|changed|nomeasure
#   virt_measure.sh virt-edk2 signed
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
machine=$1 case=$2
banks="sha1 sha256 sha384 sha512"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if [ "$case" = nomeasure ]; then
  virt_image manifest-virt "$tmp/sample.efi" "bootstrap -modaddr 0x01100000 -nomeasure"
  run_qemu "$machine" "$tmp/sample.efi" --tpm --tpm-pcrs "$tmp/read" --timeout 200 > "$tmp/log" \
    2> "$tmp/err" || { plain "$tmp/log"; cat "$tmp/err"; fail "the boot failed"; }
  plain "$tmp/log" > "$tmp/txt"
  ! grep -q "Measured" "$tmp/txt" || { cat "$tmp/txt"; fail "a measurement line with -nomeasure"; }
  grep -q "roottask: exiting with status 0" "$tmp/txt" || { cat "$tmp/txt"; fail "no root task end"; }
  [ "$(wc -l < "$tmp/read")" = 8 ] || { cat "$tmp/read"; fail "not 8 PCR values"; }
  ! grep -v ' 0*$' "$tmp/read" || fail "PCRs extended with -nomeasure"
  echo "virt_measure $machine $case: ok"
  exit 0
fi
virt_image manifest-virt "$tmp/sample.efi"
predict() { "$zqimage" pcr --bank "$(echo $banks | tr ' ' ,)" "$1" | grep '^pcr '; }
predict "$tmp/sample.efi" > "$tmp/predicted"
if [ "$case" = changed ]; then
  # the first data module's middle byte
  read -r index name off size < <(virt_module_at "$tmp/sample.efi" 3)
  cp "$tmp/sample.efi" "$tmp/unchanged.efi"
  byte=$(dd if="$tmp/sample.efi" bs=1 skip=$((off + size / 2)) count=1 status=none | od -An -tu1 | tr -d ' ')
  printf "\\x$(printf %02x $(((byte + 1) % 256)))" \
    | dd of="$tmp/sample.efi" bs=1 seek=$((off + size / 2)) conv=notrunc status=none
  cp "$tmp/predicted" "$tmp/unchanged"
  predict "$tmp/sample.efi" > "$tmp/predicted"
fi
boot=()
if [ "$case" = signed ]; then
  "$zqimage" sign --key "$(input ZQ_SECURE_BOOT_KEY)" --cert "$(input ZQ_SECURE_BOOT_CERT)" \
    --pass "$(input ZQ_SECURE_BOOT_PASS)" -o "$tmp/signed.efi" "$tmp/sample.efi" > /dev/null \
    || fail "zqimage sign"
  predict "$tmp/signed.efi" | diff "$tmp/predicted" - || fail "the signed image's prediction differs"
  mv "$tmp/signed.efi" "$tmp/sample.efi"
  boot=(--secure-boot)
fi
"$zqimage" list --json "$tmp/sample.efi" > "$tmp/list.json"
python3 "$(dirname "$0")/pcr_replay.py" "$tmp/sample.efi" "$tmp/list.json" $banks > "$tmp/replayed"

status=0
run_qemu "$machine" "$tmp/sample.efi" "${boot[@]}" --tpm --tpm-pcrs "$tmp/read" --timeout 200 \
  > "$tmp/log" 2> "$tmp/err" || status=$?
plain "$tmp/log" > "$tmp/txt"
[ $status = 0 ] || { cat "$tmp/txt" "$tmp/err"; fail "QEMU ended with status $status"; }
grep -A2 -x "Zq Bootstrapper" "$tmp/txt" | sed -n 3p \
  | grep -qx "  Measured 6 modules into PCR 9, command lines into PCR 12" \
  || { cat "$tmp/txt"; fail "no \"  Measured 6 modules ...\" behind the banner"; }
expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "  Measured 6 modules into PCR 9, command lines into PCR 12" \
  "Regions of list 'regions'" "roottask: running" "roottask: exiting with status 0" \
  || { cat "$tmp/txt"; fail "console text"; }
[ -s "$tmp/read" ] || { cat "$tmp/err"; fail "no PCRs read back"; }
# the fresh TPM has all four banks active
[ "$(wc -l < "$tmp/read")" = 8 ] || { cat "$tmp/read"; fail "not 8 PCR values (2 PCRs, 4 banks)"; }
diff "$tmp/predicted" "$tmp/read" || fail "PCRs read back differ from zqimage pcr's prediction"
diff "$tmp/replayed" "$tmp/read" || fail "PCRs read back differ from the replay"
if [ "$case" = changed ]; then
  grep '^pcr 9 ' "$tmp/unchanged" | while read -r line; do
    ! grep -qxF "$line" "$tmp/read" || fail "PCR 9 as for the unchanged image: $line"
  done
  diff <(grep '^pcr 12 ' "$tmp/unchanged") <(grep '^pcr 12 ' "$tmp/read") \
    || fail "PCR 12 changed with the module's data"
fi
echo "virt_measure $machine $case: ok"
