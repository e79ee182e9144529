#!/usr/bin/env bash
# zqimage check on the sample system's images against the whole-boot expectation model
# (zq_expect, which repeats the loader's rules apart from its code): the console line for line
# (the build line by its form), the exit status (0 when the boot reaches the kernel, 1 when it
# stops), the stop named on standard error; the same image under a smaller --ram.
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
zqimage=$(input ZQ_ZQIMAGE)
zq_expect=$(input ZQ_EXPECT)
sample=$(input ZQ_SAMPLE)
loader=$(input ZQ_LOADER_ZYNQMP)
[ -f "$loader" ] && [ -f "$sample/kernel.elf" ] || { echo "skipped: make loader sample"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
prompt=$'\e[1mKey press reboots...\e[m'
build_line='  Build: #<number> <date>, <compiler>'

# case MANIFEST EL STATUS [CMDLINE]
case_() {
  local manifest=$1 el=$2 want=$3 status=0
  local src=$manifest
  [[ $src = /* ]] || src=$sample/$manifest
  cp "$sample"/*.elf "$sample"/*.bin "$work/"
  { [ $# -lt 4 ] || printf 'cmdline %s\n' "$4"; cat "$src"; } > "$work/manifest"
  "$zqimage" build -q --loader "$loader" -o "$work/image.efi" "$work/manifest"
  "$zq_expect" --el "$el" "$work/image.efi" | awk -v p="$prompt" '{ print } $0 == p { exit }' > "$work/expected"
  cp "$work/image.efi" "$work/image.orig"
  "$zqimage" check --el "$el" "$work/image.efi" > "$work/out" 2> "$work/err" || status=$?
  # (the file's pages are the board's RAM copy-on-write: what the loader writes stays in the check)
  cmp -s "$work/image.orig" "$work/image.efi" || fail "$manifest at EL$el ${4:-}: the check changed the image file"
  sed -E "s/^  Build: #[0-9]+ [^,]+, .*/$build_line/" "$work/out" > "$work/actual"
  diff -u "$work/expected" "$work/actual" || fail "$manifest at EL$el ${4:-}: console differs"
  [ "$status" = "$want" ] || fail "$manifest at EL$el: exit status $status, not $want"
  if [ "$want" = 1 ]; then
    local stop
    stop=$(grep -B2 -xF "$prompt" "$work/expected" | head -1)
    grep -qxF "zqimage: $work/image.efi: the boot stops: $stop" "$work/err" \
      || { cat "$work/err"; fail "$manifest: the stop is not named ('$stop')"; }
  else
    [ ! -s "$work/err" ] || { cat "$work/err"; fail "$manifest: unexpected messages"; }
  fi
}
case_ manifest 1 0
case_ manifest-reloc 1 0
case_ manifest-noroottask 1 0
case_ manifest-nokernel 1 1
case_ manifest-hyp 1 1
case_ manifest-hyp 2 0
case_ manifest 1 0 "bootstrap -presetmem=0x5a -maxmem=1024"
case_ manifest 1 0 "bootstrap -modaddr 0x20000000 -verify"
case_ manifest 1 0 "bootstrap -mem=256M@0x0 -noserial"

# many modules: the module information record (19 entries) in the first free page of RAM; once
# more with the RAM up to the host's lowest mappable address taken by the firmware, so that the
# record begins exactly there (no host address of the check depends on the board's)
{ sed -n '/^kernel/,/^roottask/p' "$sample/manifest"
  for i in $(seq 1 16); do printf 'module data-a.bin\n  name d%s\n' "$i"; done; } > "$work/many.manifest"
case_ "$work/many.manifest" 1 0
lowest=$(( ($(cat /proc/sys/vm/mmap_min_addr) + 4095) / 4096 * 4096 ))
if [ "$lowest" -gt 0 ]; then
  echo "reserved 0 $lowest" > "$work/low.map"
  "$zqimage" check --memory-map "$work/low.map" --json "$work/many.json" "$work/image.efi" > "$work/out" \
    || fail "16 modules behind the lowest mappable address: the check failed"
  python3 - "$work/many.json" "$lowest" <<'PY' || fail "16 modules behind the lowest mappable address: not the record"
import json, sys
mi = json.load(open(sys.argv[1]))["module_information"]
assert mi["address"] == int(sys.argv[2]), mi["address"]
names = [m["command_line"] for m in mi["modules"]]
assert names[3:] == ["d%d" % i for i in range(1, 17)], names
PY
fi

# a firmware map of many separate banks, each a span of the check's memory: with more banks than
# the loader's RAM list holds, the boot stops with the loader's own message (not the check's)
virt=$(input ZQ_LOADER_QEMU_VIRT)
if [ -f "$virt" ]; then
  for i in $(seq 0 39); do printf 'conventional 0x%x 64M\n' $(( 0x40000000 + i * 0x8000000 )); done > "$work/banks.map"
  echo "image top 0x44000000" >> "$work/banks.map"
  cp "$sample/manifest-virt" "$work/virt.manifest"
  "$zqimage" build -q --loader "$virt" -o "$work/virt.efi" "$work/virt.manifest"
  status=0
  "$zqimage" check --memory-map "$work/banks.map" "$work/virt.efi" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 1 ] && grep -qxF "zqimage: $work/virt.efi: the boot stops: Bootstrap: add_nolimitcheck: Region overflow in list 'RAM'" "$work/err" \
    || { cat "$work/err"; fail "40 banks: exit status $status, not the loader's stop"; }
fi

# an empty file and one shorter than a PE header: read within the file, a stop (not a crash)
: > "$work/empty.efi"
head -c 100 "$loader" > "$work/short.efi"
for f in empty short; do
  status=0
  "$zqimage" check "$work/$f.efi" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 1 ] && grep -qF "the boot stops: " "$work/err" \
    || { cat "$work/err"; fail "$f file: exit status $status, not a stop"; }
done

# --ram: the scan finds what there is
"$zqimage" build -q --loader "$loader" -o "$work/image.efi" "$sample/manifest"
"$zqimage" check --ram 512 "$work/image.efi" > "$work/out"
grep -qxF "  Memory size is 512MB (Limited by Scan) (00000000 - 1fffffff)" "$work/out" \
  || { cat "$work/out"; fail "--ram 512: the scan did not find 512 MB"; }
# the drawing of the memory map: well-formed XML with every region's name, rendered by an
# independent renderer (librsvg)
"$zqimage" check --svg "$work/map.svg" --json "$work/map.json" "$work/image.efi" > /dev/null
python3 - "$work/map.svg" "$work/map.json" <<'PY' || fail "--svg: not the regions' drawing"
import json, sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
for r in json.load(open(sys.argv[2]))["regions"]:
    assert r["name"].lstrip(".") in texts, r["name"]
PY
rsvg-convert -o "$work/map.png" "$work/map.svg" || fail "--svg: rsvg-convert refuses the drawing"
[ "$(head -c 4 "$work/map.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] || fail "--svg: no PNG rendered"
# wrong usage: exit 2
for bad in "--ram abc" "--el 3" "--board pc" "--ram 1000K"; do
  status=0
  "$zqimage" check $bad "$work/image.efi" > /dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "check $bad: exit status $status, not 2"
done
# build checks what it wrote: a stop is a warning naming it (the image written), --strict
# refuses (nothing written); loader options it does not know are warned about
{ echo "cmdline bootstrap -verfy"; cat "$sample/manifest-nokernel"; } > "$work/manifest"
rm -f "$work/image.efi"
"$zqimage" build -q --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" \
  || fail "build of an image that stops failed"
[ -f "$work/image.efi" ] || fail "build: no image written"
diff -u - "$work/err" <<W || fail "build: warnings"
zqimage: warning: $work/manifest: loader option '-verfy' is none the loader knows (it ignores it)
zqimage: warning: $work/image.efi: a boot on zynqmp would stop: No kernel module available
W
# check warns about the image's loader options too
status=0
"$zqimage" check "$work/image.efi" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] || fail "check of an image that stops: exit status $status"
diff -u - "$work/err" <<W || fail "check: warnings"
zqimage: warning: $work/image.efi: loader option '-verfy' is none the loader knows (it ignores it)
zqimage: $work/image.efi: the boot stops: No kernel module available
W
rm -f "$work/image.efi"
status=0
"$zqimage" build -q --strict --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" || status=$?
[ "$status" = 1 ] || fail "build --strict of an image that stops: exit status $status"
[ ! -e "$work/image.efi" ] || fail "build --strict wrote the image"
grep -qxF "zqimage: $work/image.efi: a boot on zynqmp would stop: No kernel module available (nothing written)" "$work/err" \
  || { cat "$work/err"; fail "build --strict: no refusal"; }
"$zqimage" build -q --strict --loader "$loader" -o "$work/image.efi" "$sample/manifest" 2> "$work/err"
[ -f "$work/image.efi" ] && [ ! -s "$work/err" ] || fail "build --strict of a good image"
echo "check: ok"
