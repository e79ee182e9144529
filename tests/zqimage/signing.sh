#!/usr/bin/env bash
# Signatures of zqimage against two independent Authenticode verifiers, sbverify (sbsigntool)
# and osslsigncode, on the sample system's image for the qemu_virt board: the three accept what
# zqimage signs (and agree on the digest), refuse the unsigned image, an image signed by another
# key, copies with one byte changed in the loader, the directory, a module or the signature, and
# after re-signing see the new signature only; zqimage accepts what the two other tools sign.
#   signing.sh   (inputs ZQ_ZQIMAGE, ZQ_LOADER_QEMU_VIRT, ZQ_SAMPLE, ZQ_SECURE_BOOT_KEY,
#                ZQ_SECURE_BOOT_CERT, ZQ_SECURE_BOOT_PASS from the build's test environment)
#                exit 77 (skipped) when the loader or the sample is not built
set -euo pipefail
zqimage=${ZQ_ZQIMAGE:?} loader=${ZQ_LOADER_QEMU_VIRT:?} sample=${ZQ_SAMPLE:?}
key=${ZQ_SECURE_BOOT_KEY:?} cert=${ZQ_SECURE_BOOT_CERT:?} pass=${ZQ_SECURE_BOOT_PASS:?}
[ -f "$loader" ] || { echo "skipped: $loader not built"; exit 77; }
[ -f "$sample/manifest-virt" ] || { echo "skipped: $sample/manifest-virt not built"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# le FILE OFFSET WIDTH: a little-endian number of the file
le() { od -An -v -j "$2" -N "$3" -t u"$3" --endian=little "$1" | tr -d ' \n'; }
# flip FILE OFFSET OUT: a copy with one bit of the byte at OFFSET changed
flip() {
  cp "$1" "$3"
  local b; b=$(od -An -j "$2" -N 1 -t u1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((b ^ 1)))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
}
# the three verdicts on IMAGE against CERT: "zqimage sbverify osslsigncode", each ok or no
verdicts() {
  local z=no s=no o=no
  "$zqimage" verify --cert "$2" "$1" > "$1.zq" 2>&1 && z=ok
  sbverify --cert "$2" "$1" > "$1.sb" 2>&1 && s=ok
  osslsigncode verify -CAfile "$2" -in "$1" > "$1.oss" 2>&1 && o=ok
  echo "$z $s $o"
}
expect() { # IMAGE CERT VERDICTS WHAT
  local got; got=$(verdicts "$1" "$2")
  [ "$got" = "$3" ] || { cat "$1.zq" "$1.sb" "$1.oss"; fail "$4: zqimage, sbverify, osslsigncode said '$got', not '$3'"; }
  if [ "$3" = "no no no" ]; then
    grep -q ": signature: " "$1.zq" || { cat "$1.zq"; fail "$4: zqimage verify does not name the signature"; }
  fi
}
# zqimage's digest of a signed image, and osslsigncode's (its "Calculated message digest")
zq_digest() { sed -n 's/.*Authenticode digest (SHA-256) \([0-9a-f]*\).*/\1/p' "$1.zq"; }
oss_digest() { sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' "$1.oss" | tr A-F a-f; }

"$zqimage" build --board qemu_virt --loader "$loader" -o unsigned.efi "$sample/manifest-virt" > /dev/null
"$zqimage" build --board qemu_virt --loader "$loader" -o signed.efi --sign-key "$key" --sign-cert "$cert" \
  --sign-pass "$pass" "$sample/manifest-virt" > /dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=other -keyout other.key -out other.pem 2> /dev/null
"$zqimage" sign --key other.key --cert other.pem -o other.efi unsigned.efi > /dev/null

expect signed.efi "$cert" "ok ok ok" "the signed image"
[ -n "$(zq_digest signed.efi)" ] && [ "$(zq_digest signed.efi)" = "$(oss_digest signed.efi)" ] \
  || fail "digests differ: zqimage '$(zq_digest signed.efi)', osslsigncode '$(oss_digest signed.efi)'"
expect unsigned.efi "$cert" "no no no" "the unsigned image"
expect other.efi "$cert" "no no no" "the image signed by another key"
expect other.efi other.pem "ok ok ok" "the image signed by another key, against its certificate"

# one byte changed: the loader's code, the info block, the directory header, the first module's
# data and the last one's, the signature's last byte
info=$(LC_ALL=C grep -obUaF '<< Vesk Bootstrap Image Info >>' signed.efi | sed -n '1s/:.*//p')
hdr=$(le signed.efi $((info + 0x50)) 8)
rec0=$((hdr + $(le signed.efi $((hdr + 0x30)) 8)))
nmods=$(le signed.efi $((hdr + 0x20)) 4)
recl=$((rec0 + 96 * (nmods - 1)))
data0=$((rec0 + $(le signed.efi $((rec0 + 0x28)) 8)))
datal=$((recl + $(le signed.efi $((recl + 0x28)) 8)))
table=$(le signed.efi $((0x$(od -An -j 60 -N 4 -tx4 --endian=little signed.efi | tr -d ' ') + 24 + 112 + 32)) 4)
siglast=$((table + $(le signed.efi "$table" 4) - 1))
for spot in "loader code:$((0x1800))" "info block:$((info + 0x40))" "directory header:$((hdr + 0x20))" \
            "first module:$((data0 + 100))" "last module:$datal" "signature:$siglast"; do
  flip signed.efi "${spot#*:}" changed.efi
  expect changed.efi "$cert" "no no no" "one byte changed in the ${spot%%:*} (at ${spot#*:})"
done

# re-signed with the other key: only the new signature is there
"$zqimage" sign --key other.key --cert other.pem -o resigned.efi signed.efi > /dev/null
expect resigned.efi other.pem "ok ok ok" "the re-signed image"
expect resigned.efi "$cert" "no no no" "the re-signed image against the first certificate"
grep -qx "Number of verified signatures: 1" resigned.efi.oss || { cat resigned.efi.oss; fail "re-signing kept a signature"; }
[ "$(stat -c %s resigned.efi)" -le $(( $(stat -c %s signed.efi) + 64 )) ] || fail "re-signing grew the image"

# what the other tools sign, zqimage accepts, with the same digest
openssl pkey -in "$key" -passin "$pass" -out plain.key
sbsign --key plain.key --cert "$cert" --output sbsign.efi unsigned.efi > /dev/null 2>&1
osslsigncode sign -key plain.key -certs "$cert" -h sha256 -in unsigned.efi -out osslsigncode.efi > /dev/null
for f in sbsign.efi osslsigncode.efi; do
  expect "$f" "$cert" "ok ok ok" "the image signed by ${f%.efi}"
  [ "$(zq_digest "$f")" = "$(zq_digest signed.efi)" ] || fail "$f: digest $(zq_digest "$f"), not $(zq_digest signed.efi)"
done
echo "signing: ok"
