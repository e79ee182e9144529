#!/usr/bin/env bash
# zqimage on the loader of the zynqmp build: the image verifies, the loader's bytes are kept
# except for the info block and the PE/COFF sizes, and objdump reads the extended header.
#   real_loader.sh   (inputs ZQ_ZQIMAGE, ZQ_LOADER_ZYNQMP from the build's test environment)
#                    exit 77 (skipped) when the loader is not built
set -euo pipefail
zqimage=${ZQ_ZQIMAGE:?} loader=${ZQ_LOADER_ZYNQMP:?}
[ -f "$loader" ] || { echo "skipped: $loader not built"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
head -c 200000 /dev/urandom > ostrel
head -c 8192 /dev/urandom > mempgr
printf 'root task' > root
cat > sys.txt <<'M'
kernel ostrel -serial_esc
  attr nodes 0
mempgr mempgr
roottask root rom/data
  attr reloc y
M
"$zqimage" build --loader "$loader" -o image.efi sys.txt
"$zqimage" verify image.efi
"$zqimage" list image.efi
# the JSON listing read by another parser, against md5sum of the inputs
"$zqimage" list --json --check image.efi > list.json
"$zqimage" list --json image.efi > plain.json
for f in ostrel mempgr root; do md5sum "$f"; done | cut -d' ' -f1 > want.md5
python3 - plain.json want.md5 <<'PY' || fail "list --json without --check"
import json, sys
j = json.load(open(sys.argv[1]))
want = open(sys.argv[2]).read().split()
assert [m["md5_stored"] for m in j["modules"]] == want, j["modules"]
assert [(m["md5_computed"], m["digest"]) for m in j["modules"]] == [(None, "-")] * 3, j["modules"]
PY
python3 - list.json want.md5 <<'PY' || fail "list --json --check"
import json, sys
j = json.load(open(sys.argv[1]))
want = open(sys.argv[2]).read().split()
assert j["schema"] == "zqimage-list/1" and j["payload"] and not j["signed"], j
assert [m["name"] for m in j["modules"]] == ["ostrel", "mempgr", "root"], j["modules"]
assert [m["kind"] for m in j["modules"]] == ["kernel", "mempgr", "roottask"]
assert [m["md5_stored"] for m in j["modules"]] == want == [m["md5_computed"] for m in j["modules"]]
assert j["modules"][2]["command_line"] == "root rom/data"
assert j["modules"][2]["attributes"] == [{"key": "reloc", "value": "y"}]
assert [m["size"] for m in j["modules"]] == [200000, 8192, 9]
data = open("image.efi", "rb").read()
for m, f in zip(j["modules"], ["ostrel", "mempgr", "root"]):
    assert data[m["offset"]:m["offset"] + m["size"]] == open(f, "rb").read(), f
PY

size=$(stat -c %s "$loader")
magic=$(grep -abo '<< Vesk Bootstrap Image Info >>' "$loader" | cut -d: -f1)
[ "$(grep -c -a '<< Vesk Bootstrap Image Info >>' "$loader")" = 1 ] || fail "magic not unique in the loader"
# every differing byte of the loader's part lies in the info block's fields or in the header
changed=0
while read -r pos _ _; do
  off=$((pos - 1))
  changed=$((changed + 1))
  if [ "$off" -ge $((magic + 32)) ] && [ "$off" -lt $((magic + 96)) ]; then continue; fi
  if [ "$off" -lt 512 ]; then continue; fi
  fail "loader byte at $off changed"
done < <(cmp -l "$loader" image.efi 2>/dev/null || true)
[ "$changed" -gt 0 ] || fail "the info block was not filled"

# the header as a PE/COFF reader sees it: the last section ends where the file ends
objdump=${OBJDUMP:-aarch64-linux-gnu-objdump}
if command -v "$objdump" >/dev/null; then
  len=$(stat -c %s image.efi)
  read -r vma off sz < <("$objdump" -h image.efi | awk '$2 == ".data" { print $4, $6, $3 }')
  [ $((0x$off + 0x$sz)) = "$len" ] || fail ".data ends at $((0x$off + 0x$sz)), file has $len bytes"
  soi=$("$objdump" -x image.efi | awk '$1 == "SizeOfImage" { print $2 }')
  [ $((0x$soi)) = $(( (len + 4095) / 4096 * 4096 )) ] || fail "SizeOfImage 0x$soi for $len bytes"
fi
echo "real_loader: ok"
