#!/usr/bin/env bash
# Secure Boot enforced on QEMU virt (EDK2 with Debian's test key enrolled: run-qemu
# --secure-boot): the sample system signed by zqimage with that key (ZQ_SECURE_BOOT_KEY, _CERT,
# _PASS) boots to the root task with all the kernel's checks passed, at EL1 and EL2; the same
# image unsigned, signed by another key, or with one byte of a module changed after signing is
# refused by the firmware ("Access Denied"), and the loader never runs. With http last, the image
# is booted by HTTP (run-qemu --net http: its boot option in the Secure Boot store).
# With one's own keys (the own-* cases): fresh PK, KEK and db key pairs made with openssl and
# enrolled by tools/enroll-keys into a store of the test's own (ZQ_SECURE_BOOT_VARS): the image
# signed by the db key boots; signed by Debian's test key, or by the KEK key (which may change
# db but signs no image), it is refused.
#   virt_secure_boot.sh signed el1|el2 [http]
#   virt_secure_boot.sh unsigned|other-key|changed-module [http]
#   virt_secure_boot.sh own-db|own-test-key|own-kek
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
key=$(input ZQ_SECURE_BOOT_KEY) cert=$(input ZQ_SECURE_BOOT_CERT) pass=$(input ZQ_SECURE_BOOT_PASS)
case=$1
net=() option='"UEFI Misc Device" from .*'
if [ "${!#}" = http ]; then
  net=(--net http) option='"netboot boot.efi" from Uri\(http://10\.0\.2\.100/boot\.efi\)'
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
virt_image manifest-virt "$tmp/unsigned.efi"
image=$tmp/image.efi
if [[ $case == own-* ]]; then
  for k in PK KEK db; do
    openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 30 -subj "/CN=Own $k/" \
      -keyout "$tmp/$k.key" -out "$tmp/$k.pem" 2> /dev/null || fail "openssl: key pair $k"
  done
  "$top/tools/enroll-keys" --pk "$tmp/PK.pem" --kek "$tmp/KEK.pem" --db "$tmp/db.pem" \
    -o "$tmp/vars.fd" > "$tmp/enroll.log" 2>&1 || { cat "$tmp/enroll.log"; fail "enroll-keys"; }
  export ZQ_SECURE_BOOT_VARS=$tmp/vars.fd
fi
case $case in
  own-db|own-kek)
    k=${case#own-}; k=${k/kek/KEK}
    "$zqimage" sign --key "$tmp/$k.key" --cert "$tmp/$k.pem" -o "$image" "$tmp/unsigned.efi" > /dev/null ;;
  own-test-key)
    "$zqimage" sign --key "$key" --cert "$cert" --pass "$pass" -o "$image" "$tmp/unsigned.efi" > /dev/null ;;
  signed|changed-module)
    "$zqimage" sign --key "$key" --cert "$cert" --pass "$pass" -o "$image" "$tmp/unsigned.efi" > /dev/null ;;
  unsigned) cp "$tmp/unsigned.efi" "$image" ;;
  other-key)
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=other -keyout "$tmp/other.key" \
      -out "$tmp/other.pem" 2> /dev/null
    "$zqimage" sign --key "$tmp/other.key" --cert "$tmp/other.pem" -o "$image" "$tmp/unsigned.efi" > /dev/null ;;
  *) fail "unknown case $case" ;;
esac
if [ "$case" = changed-module ]; then
  read -r _ _ off size < <(virt_module_at "$image" 3)
  printf '\xa5' | dd of="$image" bs=1 seek=$((off + size / 2)) conv=notrunc status=none
fi

if [ "$case" = own-db ]; then
  set -- signed el1
fi
if [ "$1" = signed ]; then
  opt=(); [ "$2" = el2 ] && opt=(--el2)
  status=0
  run_qemu virt-edk2 "$image" --secure-boot "${opt[@]}" "${net[@]}" --timeout 150 > "$tmp/log" \
    || status=$?
  plain "$tmp/log" > "$tmp/txt"
  [ $status = 0 ] || { cat "$tmp/txt"; fail "$case $2: QEMU ended with status $status"; }
  expect_order "$tmp/txt" "EFI Zq::Bootstrap" "Zq Bootstrapper" "Regions of list 'regions'" \
    "roottask: running" "roottask: exiting with status 0" || { cat "$tmp/txt"; fail "$case $2: console text"; }
  grep -qE "^kernel: running at EL${2#el}, " "$tmp/txt" || { cat "$tmp/txt"; fail "$case $2: not at ${2^^}"; }
  grep -q '^verdict: ok ' "$tmp/txt" || { cat "$tmp/txt"; fail "$case $2: verdict"; }
  ! grep -E '^check .*: FAIL' "$tmp/txt" || fail "$case $2: failed checks"
  grep -q "Access Denied" "$tmp/txt" && fail "$case $2: the firmware denied something"
  echo "virt_secure_boot $case $2${net:+ http}: ok"
else
  # the firmware's refusal ends the run with status 122
  status=0
  run_qemu virt-edk2 "$image" --secure-boot "${net[@]}" --timeout 90 > "$tmp/log" 2> "$tmp/err" \
    || status=$?
  plain "$tmp/log" > "$tmp/txt"
  [ $status = 122 ] || { cat "$tmp/txt" "$tmp/err"; fail "$case: status $status, not 122 (the firmware's refusal)"; }
  grep -qE "^BdsDxe: failed to load Boot[0-9A-F]{4} $option: Access Denied\$" "$tmp/txt" \
    || { cat "$tmp/txt"; fail "$case: not the boot file that was denied"; }
  ! grep -q "Zq::Bootstrap" "$tmp/txt" || { cat "$tmp/txt"; fail "$case: the loader ran"; }
  echo "virt_secure_boot $case${net:+ http}: ok"
fi
