#!/usr/bin/env bash
# zqimage check's output files: bytes that are not UTF-8 in the image's path and in a module's
# name and command line (the JSON holds U+FFFD for them and parses as strict UTF-8, the SVG
# parses as XML and shows them so), each module's size and CRC-32 those of its file, a file of the user's beside the outputs left alone and nothing else
# left there, a failed write named with its reason, output names of 250 bytes.
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
zqimage=$(input ZQ_ZQIMAGE)
sample=$(input ZQ_SAMPLE)
loader=$(input ZQ_LOADER_ZYNQMP)
[ -f "$loader" ] && [ -f "$sample/kernel.elf" ] || { echo "skipped: make loader sample"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-check-out.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$work/"
{ cat "$sample/manifest"; printf 'module data-a.bin\n  name d\xc3\x28\xff\n'; } > "$work/manifest"
image=$work/$'im\xffage.efi'
"$zqimage" build -q --no-check --loader "$loader" -o "$image" "$work/manifest"

mkdir "$work/out"
printf 'the user\x27s own file\n' > "$work/out/j.json.tmp-zqimage"
status=0
"$zqimage" check --json "$work/out/j.json" --svg "$work/out/m.svg" "$image" > "$work/console" 2> "$work/err" || status=$?
[ "$status" = 0 ] || { cat "$work/err"; fail "check of the image with non-UTF-8 bytes: status $status"; }
python3 - "$work/out/j.json" "$work/out/m.svg" "$work" <<'PY'
import glob, json, os, sys, zlib, xml.etree.ElementTree as ET
raw = open(sys.argv[1], 'rb').read()
j = json.loads(raw.decode('utf-8', 'strict'))
# each module handed over as packed: its size and CRC-32 those of one of the system's files
files = {(len(d), '%08x' % zlib.crc32(d)) for d in
         (open(f, 'rb').read() for f in glob.glob(os.path.join(sys.argv[3], '*.elf')) + glob.glob(os.path.join(sys.argv[3], '*.bin')))}
for m in j['module_information']['modules']:
    assert (m['size'], m['crc32']) in files, ('module not as packed', m['index'], m['size'], m['crc32'])
assert j['image'].endswith('/im\ufffdage.efi'), j['image']
cmdlines = [m['command_line'] for m in j['module_information']['modules']]
assert cmdlines[-1] == 'd\ufffd(\ufffd', cmdlines
svg = ET.parse(sys.argv[2]).getroot()
text = ''.join(svg.itertext())
assert 'im\ufffdage.efi' in text, 'the image path in the heading'
assert 'd\ufffd(\ufffd' in text, 'the module name in the module area'
PY
[ "$(cat "$work/out/j.json.tmp-zqimage")" = "the user's own file" ] || fail "the user's file beside the output changed"
[ "$(cd "$work/out" && ls -A | tr '\n' ' ')" = "j.json j.json.tmp-zqimage m.svg " ] \
  || fail "left beside the outputs: $(ls -A "$work/out")"

# a failed write says why; the console is printed all the same and the status is 1
status=0
"$zqimage" check --json "$work/none/j.json" "$image" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] || fail "a failed write: status $status"
grep -qxF "zqimage: cannot write '$work/none/j.json': No such file or directory" "$work/err" \
  || { cat "$work/err"; fail "a failed write without its reason"; }

# output names of 250 bytes (the folder takes 255)
long=$(printf 'n%.0s' $(seq 1 250))
"$zqimage" check --json "$work/out/$long" --svg "$work/out/s$long" "$image" > /dev/null
[ -s "$work/out/$long" ] && [ -s "$work/out/s$long" ] || fail "outputs of 250-byte names"
echo "ok"
