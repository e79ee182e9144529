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
  [ "$status" = 1 ] && grep -qxF "zqimage: $work/virt.efi: the boot stops: Bootstrap: add_nolimitcheck: Region overflow" "$work/err" \
    && grep -q "^  No room in list RAM (32 entries) for:" "$work/err" \
    || { cat "$work/err"; fail "40 banks: exit status $status, not the loader's stop"; }
fi

# what the firmware refuses, named as it is (read within the file: no crash); verify names the
# same; the image file damaged by tests/qemu/image_patch.py
patch() { python3 "$(dirname "$0")/../qemu/image_patch.py" "$@" || fail "image_patch.py $*"; }
"$zqimage" build -q --loader "$loader" -o "$work/good.efi" "$sample/manifest"
size=$(stat -c %s "$work/good.efi")
refused() {   # NAME MESSAGE: the file $work/NAME.efi
  local f=$work/$1.efi status=0
  "$zqimage" check "$f" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" = 1 ] && [ ! -s "$work/out" ] \
    && diff -u - "$work/err" <<< "zqimage: $f: the firmware refuses this image: $2" \
    || { cat "$work/err"; fail "$1: exit status $status, not the refusal"; }
  # (verify names a file's PE/COFF header itself; it does not know where a firmware loads the
  # image nor the machine's memory)
  case $1 in empty|short|random|elf|stripped|huge) return ;; esac
  "$zqimage" verify "$f" > "$work/out" 2>&1 && fail "$1: verify finds no fault"
  grep -qxF "$f: the firmware refuses this image: $2" "$work/out" || { cat "$work/out"; fail "$1: verify differs"; }
}
: > "$work/empty.efi"
head -c 100 "$loader" > "$work/short.efi"
head -c 5000 /dev/zero | tr "\\0" y > "$work/random.efi"
cp "$sample/kernel.elf" "$work/elf.efi"
for c in machine:pe.machine=0x8664 subsystem:pe.subsystem=11 entry:pe.entry=0x10000000 \
         stripped:pe.characteristics=0x207 reloc_type:pe.reloc_rva=0x800:pe.reloc_size=12:at:0x800=002001000c00000000500000 \
         reloc_outside:pe.reloc_rva=0xff000:pe.reloc_size=12 huge:pe.size_of_image=0xfffff000; do
  cp "$work/good.efi" "$work/${c%%:*}.efi"
  IFS=: read -r -a edits <<< "${c#*:}"
  args=()
  for ((i = 0; i < ${#edits[@]}; i++)); do
    if [ "${edits[i]}" = at ]; then args+=("at:${edits[i + 1]}"); i=$((i + 1)); else args+=("${edits[i]}"); fi
  done
  patch "$work/${c%%:*}.efi" "${args[@]}"
done
head -c $((size - 4096)) "$work/good.efi" > "$work/truncated.efi"
hx() { printf '0x%x' "$1"; }
# the file offset of the section .data (where the loader's data begin in the file)
data_raw_pointer() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", b, 0x3c)[0]
count, opt = struct.unpack_from("<H", b, pe + 6)[0], struct.unpack_from("<H", b, pe + 20)[0]
for i in range(count):
    h = pe + 24 + opt + 40 * i
    if b[h:h + 8].rstrip(b"\0") == b".data":
        print(struct.unpack_from("<I", b, h + 20)[0])
PY
}
refused empty "not a PE image: the file is empty"
refused short "its optional header [0x58, 0xf8) runs past the file's end (0x64)"
refused random "not a PE image: no MZ signature"
refused elf "an ELF file, not a UEFI image (a PE32+ file)"
refused machine "machine type 0x8664, not AArch64 (0xaa64)"
refused subsystem "subsystem 11, not a UEFI application (10)"
refused entry "entry point 0x10000000 lies outside the image (SizeOfImage $(hx $(( (size + 4095) / 4096 * 4096 ))))"
refused stripped "its base relocations are stripped and it is linked at ImageBase 0x0, not at 0x10000000 where the firmware loads it"
refused reloc_type "base relocation of type 5 at 0x12000, which the firmware does not apply"
refused reloc_outside "the base relocations [0xff000, 0xff00c) lie outside the image (SizeOfImage $(hx $(( (size + 4095) / 4096 * 4096 ))))"
refused huge "its SizeOfImage (0xfffff000 bytes) does not fit in the machine's memory at 0x10000000"
refused truncated "section .data: its data in the file [$(hx "$(data_raw_pointer "$work/good.efi")"), $(hx "$size")) run past the file's end ($(hx $((size - 4096))))"

# the firmware's layout, not the file's: with PointerToRawData 0 the section .data holds the
# file's first bytes (the loader finds its info block unfilled), though the file holds the
# loader's data at the section's address
cp "$work/good.efi" "$work/moved.efi"
patch "$work/moved.efi" section.1.raw_pointer=0
status=0
"$zqimage" check "$work/moved.efi" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] && diff -u - "$work/err" <<< "zqimage: $work/moved.efi: the boot stops: bootstrap ELF file post-processing did not run" \
  || fail "section .data from the file's start: exit status $status"

# the loader's own view of its image: its info block at the start of its data section (never
# found by its magic: a damaged magic boots as on the board), the extent of its own data from
# its link layout (a changed loader_end or start_addr boots as on the board)
"$zqimage" check "$work/good.efi" > "$work/good.out" || fail "the sample image does not boot"
for c in info.magic=0 info.loader_end=+0x100000 info.start_addr=+0x1000 "info.loader_end=0 info.start_addr=0x40000000"; do
  cp "$work/good.efi" "$work/changed.efi"
  patch "$work/changed.efi" $c
  "$zqimage" check "$work/changed.efi" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "$c: the boot stops"; }
  diff -u "$work/good.out" "$work/out" || fail "$c: not the console of the unchanged image"
done
# an unfilled block in front of a filled one (an image carried as a module): the loader's own is
# read, the boot stops
{ cat "$sample/manifest"; printf 'module %s\n' "$work/good.efi"; } > "$work/nested.manifest"
( cd "$sample" && "$zqimage" build -q --no-check --loader "$loader" -o "$work/nested.efi" "$work/nested.manifest" )
patch "$work/nested.efi" info.post_processed=0
status=0
"$zqimage" check "$work/nested.efi" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] && diff -u - "$work/err" <<< "zqimage: $work/nested.efi: the boot stops: bootstrap ELF file post-processing did not run" \
  || fail "an unfilled block with a filled one in a module: exit status $status"

# messages carry physical addresses only: a directory header outside the image names the
# board's address (beyond all of the board's memory), the same in every run
cp "$work/good.efi" "$work/far.efi"
patch "$work/far.efi" info.mod_header_offset=0x100000000
for run in 1 2; do
  status=0
  "$zqimage" check "$work/far.efi" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 1 ] && diff -u - "$work/err" <<< "zqimage: $work/far.efi: the boot stops: Module directory header at 110000000 lies outside the image [10000000, $(printf %x $((0x10000000 + size))))" \
    || fail "a directory header outside the image (run $run): exit status $status"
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
zqimage: warning: $work/manifest: loader option '-verfy' is none the loader knows (it ignores it; did you mean '-verify'?)
zqimage: warning: $work/image.efi: a boot on zynqmp would stop: No kernel module available
W
# check warns about the image's loader options too
status=0
"$zqimage" check "$work/image.efi" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] || fail "check of an image that stops: exit status $status"
diff -u - "$work/err" <<W || fail "check: warnings"
zqimage: warning: $work/image.efi: loader option '-verfy' is none the loader knows (it ignores it; did you mean '-verify'?)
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
# build checks on the machine that --ram, --memory-map and --el give, as check does: a kernel
# that asks for EL2 is written with --el 2 and refused without; a machine that check refuses is
# refused before anything is written, with check's message and status
cp "$sample"/*.elf "$sample"/*.bin "$work/"
cp "$sample/manifest-hyp" "$work/manifest"
rm -f "$work/image.efi"
"$zqimage" build -q --strict --el 2 --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" \
  || { cat "$work/err"; fail "build --strict --el 2 of a kernel that asks for EL2 failed"; }
[ -f "$work/image.efi" ] && [ ! -s "$work/err" ] || { cat "$work/err"; fail "build --strict --el 2: no image, or warnings"; }
"$zqimage" check --el 2 "$work/image.efi" > /dev/null || fail "build --el 2: the image does not boot at EL2"
rm -f "$work/image.efi"
status=0
"$zqimage" build -q --strict --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" || status=$?
[ "$status" = 1 ] && [ ! -e "$work/image.efi" ] || fail "build --strict at EL1 of a kernel that asks for EL2: status $status"
grep -qE "^zqimage: $work/image.efi: a boot on zynqmp would stop: .+ \(nothing written\)$" "$work/err" \
  || { cat "$work/err"; fail "build --strict at EL1 of a kernel that asks for EL2: no refusal"; }
"$zqimage" build -q --el 2 --loader "$loader" -o "$work/image.efi" "$work/manifest"
"$zqimage" check --el 1 "$work/image.efi" > /dev/null 2> "$work/check.err" && fail "the EL2 kernel boots at EL1"
[ "$(sed -n 's/^zqimage: [^:]*: the boot stops: //p' "$work/check.err")" = \
  "$(sed -n 's/^zqimage: [^:]*: a boot on zynqmp would stop: \(.*\) (nothing written)$/\1/p' "$work/err")" ] \
  || { cat "$work/check.err" "$work/err"; fail "build at EL1 names another stop than check"; }
for bad in "--el 3:zqimage: --el '3': 1 or 2" "--ram abc:zqimage: --ram 'abc' is no size (MiB, or a number with K, M or G)" \
           "--memory-map edk2:zqimage: --memory-map edk2 is the map of qemu_virt's firmware, not of zynqmp's (a map of zynqmp is a FILE)"; do
  rm -f "$work/image.efi"
  status=0
  "$zqimage" build -q ${bad%%:*} --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" || status=$?
  [ "$status" = 2 ] && [ ! -e "$work/image.efi" ] || fail "build ${bad%%:*}: exit status $status, not 2 (or written)"
  diff -u - "$work/err" <<< "${bad#*:}" || fail "build ${bad%%:*}: not check's message"
done
status=0
"$zqimage" build -q --memory-map "$work/fifo-none" --loader "$loader" -o "$work/image.efi" "$work/manifest" 2> "$work/err" || status=$?
[ "$status" = 1 ] && [ ! -e "$work/image.efi" ] && diff -u - "$work/err" <<< "zqimage: cannot read memory map '$work/fifo-none': No such file or directory" \
  || { cat "$work/err"; fail "build --memory-map of no file: status $status"; }
# on qemu_virt: the map that build's check takes is the one given (a map that leaves no room for
# the image below its top stops the check with check's message, as a warning)
if [ -f "${virt:-}" ]; then
  "$zqimage" build -q --memory-map uboot --loader "$virt" -o "$work/virt.efi" "$sample/manifest-virt" 2> "$work/err" \
    && [ ! -s "$work/err" ] || { cat "$work/err"; fail "build --memory-map uboot on qemu_virt"; }
  printf 'image top 0x1000\nconventional 0x40000000 0x40000000\n' > "$work/top.map"
  "$zqimage" build -q --memory-map "$work/top.map" --loader "$virt" -o "$work/virt.efi" "$sample/manifest-virt" 2> "$work/err" \
    || fail "build --memory-map FILE on qemu_virt failed"
  grep -qE "^zqimage: warning: $work/virt.efi: no boot check: .*'image top 0x1000'" "$work/err" \
    || { cat "$work/err"; fail "build --memory-map FILE on qemu_virt: the map not taken"; }
fi
# the map file is an input: -o may not name it
printf 'board zynqmp\nconventional 0 0x80000000\n' > "$work/in.map"
cp "$work/in.map" "$work/in.map.orig"
status=0
"$zqimage" build -q --memory-map "$work/in.map" --loader "$loader" -o "$work/in.map" "$sample/manifest" 2> "$work/err" || status=$?
[ "$status" = 1 ] && cmp -s "$work/in.map" "$work/in.map.orig" \
  && diff -u - "$work/err" <<< "zqimage: output '$work/in.map' is the memory map '$work/in.map': give another -o" \
  || { cat "$work/err"; fail "build -o over its --memory-map: status $status"; }
"$zqimage" build -q --ram 512 --loader "$loader" -o "$work/image.efi" "$sample/manifest" 2> "$work/err" \
  && [ ! -s "$work/err" ] || { cat "$work/err"; fail "build --ram 512"; }

# stops whose loader message names less than a user needs: the tool's own line behind it names
# what is involved (from the loader's console, which stays as it is), in check and in build
# stop_case NAME MANIFEST-LINES STOP HINT (STOP: the loader's lines of it)
stop_case() {
  local name=$1 stop=$3 hint=$4 f=$work/$1.efi status=0
  printf '%b' "$2" > "$work/$name.manifest"
  "$zqimage" build -q --loader "$loader" -o "$f" "$work/$name.manifest" 2> "$work/err" || fail "$name: build failed"
  diff -u - "$work/err" <<W || fail "$name: build's warnings"
zqimage: warning: $f: a boot on zynqmp would stop: $stop
zqimage: warning: $f: $hint
W
  "$zqimage" check "$f" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" = 1 ] || fail "$name: check's exit status $status"
  # (the console ends with the loader's own stop, as it prints it)
  local lines=$(($(wc -l <<< "$stop") + 2))
  [ "$(tail -n $lines "$work/out" | head -n $((lines - 2)))" = "$stop" ] || { tail "$work/out"; fail "$name: the console's stop"; }
  diff -u - "$work/err" <<W || fail "$name: check's messages"
zqimage: $f: the boot stops: $stop
zqimage: $f: $hint
W
  rm -f "$f"
  "$zqimage" build -q --strict --loader "$loader" -o "$f" "$work/$name.manifest" 2> "$work/err" && fail "$name: --strict wrote it"
  diff -u - "$work/err" <<W || fail "$name: build --strict's refusal"
zqimage: $f: a boot on zynqmp would stop: $stop (nothing written)
zqimage: $f: $hint
W
}
# the kernel's loadable segment as readelf reads it: its address and end, in the loader's digits
read -r paddr memsz < <(readelf -lW "$sample/kernel.elf" | awk '$1 == "LOAD" { print $4, $6; exit }')
kbegin=$(printf %x $((paddr))) kend=$(printf %x $((paddr + memsz))) klast=$(printf %x $((paddr + memsz - 1)))
stop_case overlap 'kernel kernel.elf\nmempgr kernel.elf\n  name pager\nroottask roottask.elf\n' "region overlap" \
  "region overlap: 'pager' [0x$kbegin, 0x$klast] (Mempgr) overlaps 'kernel.elf' [0x$kbegin, 0x$klast] (Kern) in the loader's list 'regions'"
stop_case outside 'cmdline bootstrap -mem=1M@0x0 -mem=32M@0x1000000\nkernel kernel.elf\nmempgr mempgr.elf\nroottask roottask.elf\n' \
  "Binary outside memory" "Binary outside memory: the segment [0x$kbegin, 0x$kend) of module 'kernel.elf' lies outside the RAM"
stop_case nokip 'module data-a.bin\nkernel mempgr.elf\n  name mykern\nmempgr kernel.elf\n  name pg\nroottask roottask.elf\n' \
  "could not find kernel info page, maybe your kernel is too old" \
  "hint: no KIP magic 0x4be6715a and no program header of type 0x10 found in 'mykern'"
# a kernel whose KIP puts its memory descriptors inside the KIP's structure (mem_desc_offset 0):
# the loader's assertion, and the rule behind it
kip_at=$(python3 -c 'import sys, struct; d = open(sys.argv[1], "rb").read(); print(d.find(struct.pack("<I", 0x4be6715a)))' "$sample/kernel.elf")
cp "$sample/kernel.elf" "$work/kernel-md0.elf"
patch "$work/kernel-md0.elf" "at:$((kip_at + 0xac))=00000000"
md_assert=$(grep -n 'zq_assert((unsigned long)md - (unsigned long)zqi' "$(dirname "$0")/../../src/init_kip.cc" | cut -d: -f1)
stop_case md_offset "kernel kernel-md0.elf\nmempgr mempgr.elf\nroottask roottask.elf\n" \
  "src/init_kip.cc:$md_assert: void init_kip(zq_kernel_info_t*, boot_info_t*, zqutil_zqmod_info*, Region_list*, Region_list*): Assertion \`(unsigned long)md - (unsigned long)zqi >= sizeof(*zqi)' failed."$'\n'"Assertion" \
  "hint: the kernel's KIP gives a mem_desc_offset below 760, the size of its structure (struct zq_kip of zq/boot.h): the memory descriptors lie behind it, in the KIP's page"

# inputs that check refuses with a message naming them, or where the loader's own stop ends it;
# never a crash, a hang or a machine other than asked for
"$zqimage" build -q --loader "$loader" -o "$work/image.efi" "$sample/manifest"
# refused IMAGE STATUS MESSAGE ARGS...: exit status STATUS and exactly MESSAGE on standard error
refused() {
  local image=$1 want=$2 msg=$3 status=0
  shift 3
  timeout 30 "$zqimage" check "$@" "$image" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = "$want" ] || { cat "$work/err"; fail "check $*: exit status $status, not $want"; }
  diff -u - "$work/err" <<< "$msg" || fail "check $*: not the message"
}
"$zqimage" check --json "$work/image.json" "$work/image.efi" > /dev/null
read -r at size < <(python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["machine"]; print("%x %x" % (m["image_address"], m["image_size"]))' "$work/image.json")
# a DDR smaller than the image's place: the firmware cannot load it there
for ram in 1:1 1024K:1 2:2; do
  refused "$work/image.efi" 1 "zqimage: $work/image.efi: the image [$at, $(printf %x $((0x$at + 0x$size)))) lies outside the DDR's ${ram#*:} MiB (--ram)" --ram "${ram%:*}"
done
# a DDR that the board's RAM scan cannot find as it is (no power of two, or one below its first
# probe at the image's end): the loader would take the repetitions behind it for RAM
for ram in 300 1536 2047 1025; do
  refused "$work/image.efi" 1 "zqimage: $work/image.efi: the zynqmp board's RAM scan cannot find a DDR of $ram MiB (--ram) as it is: with the image ending at 0x$(printf %x $((0x$at + 0x$size))) it finds the powers of two from 512 MiB up to 2048 MiB, or 2048 MiB for a larger one" --ram $ram
done
for ram in 512 1024 2048 3072 4096; do
  timeout 30 "$zqimage" check --ram $ram "$work/image.efi" > /dev/null || fail "--ram $ram: refused"
done
# a loader whose own extent (behind its info block) ends inside the block or behind the image
# is none of this tree's: refused before the boot runs (not the loader's region assertion)
for ext in 0 0x7fffffff; do
  cp "$work/image.efi" "$work/extent.efi"
  python3 - "$work/extent.efi" $ext <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
at = d.find(b'<< Vesk Bootstrap Image Info >>\0')
struct.pack_into('<Q', d, at + 96, int(sys.argv[2], 0))
open(sys.argv[1], 'wb').write(d)
PY
  status=0
  timeout 30 "$zqimage" check "$work/extent.efi" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 1 ] && grep -q "^zqimage: $work/extent.efi: the loader's own extent (0x$(printf %x $ext) bytes from the image's start, behind its info block at 0x[0-9a-f]*) does not end between the block and the image's end (0x[0-9a-f]*): the image's loader is none that this check runs (a loader built from this tree)$" "$work/err" \
    || { cat "$work/err"; fail "own extent $ext: exit status $status, not the refusal"; }
done
# image places whose addresses wrap
printf 'image top 0x1000\nconventional 0x40000000 0x40000000\n' > "$work/top.map"
refused "$work/image.efi" 1 "zqimage: $work/image.efi: the image's 0x$size bytes do not fit below 'image top 0x1000'" --memory-map "$work/top.map"
if [ -f "$virt" ]; then
  "$zqimage" check --json "$work/virt.json" "$work/virt.efi" > /dev/null
  vsize=$(python3 -c 'import json, sys; print("%x" % json.load(open(sys.argv[1]))["machine"]["image_size"])' "$work/virt.json")
  refused "$work/virt.efi" 1 "zqimage: $work/virt.efi: the image's 0x$vsize bytes do not fit below 'image top 0x1000'" --memory-map "$work/top.map"
  printf 'image at 0xfffffffffffff000\nconventional 0x40000000 0x40000000\n' > "$work/wrap.map"
  refused "$work/virt.efi" 1 "zqimage: $work/virt.efi: the firmware refuses this image: its SizeOfImage (0x$vsize bytes) does not fit in the machine's memory at 0xfffffffffffff000" --memory-map "$work/wrap.map"
fi
printf 'image at 0xfffffffffffff000\nreserved 0x1000000 0x1000\n' > "$work/wrap.map"
refused "$work/image.efi" 1 "zqimage: $work/image.efi: the firmware refuses this image: its SizeOfImage (0x$size bytes) does not fit in the machine's memory at 0xfffffffffffff000" --memory-map "$work/wrap.map"
# a map is a regular file of text: a FIFO (without a writer), a device, a folder, too large a file
mkfifo "$work/fifo"
for f in "$work/fifo" /dev/zero "$work"; do
  refused "$work/image.efi" 1 "zqimage: cannot read memory map '$f': not a regular file" --memory-map "$f"
done
truncate -s $(( (16 << 20) + 1 )) "$work/huge.map"
refused "$work/image.efi" 1 "zqimage: memory map '$work/huge.map' has 16777217 bytes, more than a map has (16 MiB at most)" --memory-map "$work/huge.map"
# maps are a board's: the shipped ones and a file that says so are qemu_virt's
for map in edk2 uboot; do
  refused "$work/image.efi" 2 "zqimage: --memory-map $map is the map of qemu_virt's firmware, not of zynqmp's (a map of zynqmp is a FILE)" --memory-map "$map"
done
printf '# a map\nboard qemu_virt\nconventional 0 0x80000000\n' > "$work/virt.map"
refused "$work/image.efi" 2 "zqimage: $work/virt.map:2: the map is qemu_virt's, not zynqmp's" --memory-map "$work/virt.map"
sed -i 's/^board qemu_virt/board zynqmp/' "$work/virt.map"
"$zqimage" check --memory-map "$work/virt.map" "$work/image.efi" > /dev/null || fail "a map of board zynqmp on zynqmp"
# a zynqmp map of 40000 ranges: laid over the DDR in a moment (the loader's own verdict follows)
python3 -c "
for i in range(40000): print('boot-data 0x%x 0x1000' % (0x20000000 + i * 0x2000))" > "$work/many.map"
status=0
timeout 20 "$zqimage" check --memory-map "$work/many.map" "$work/image.efi" > /dev/null 2> "$work/err" || status=$?
[ "$status" = 1 ] && grep -qF "zqimage: $work/image.efi: the boot stops: " "$work/err" \
  || { cat "$work/err"; fail "40000 ranges: exit status $status, not the loader's stop"; }
# and a qemu_virt map of 20000 separate banks, each a span of the machine's memory
if [ -f "$virt" ]; then
  python3 -c "
print('conventional 0x40000000 64M')
for i in range(20000): print('conventional 0x%x 0x1000' % (0x50000000 + i * 0x2000))
print('image top 0x44000000')" > "$work/banks.map"
  status=0
  timeout 20 "$zqimage" check --memory-map "$work/banks.map" "$work/virt.efi" > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 1 ] && grep -qF "zqimage: $work/virt.efi: the boot stops: " "$work/err" \
    || { cat "$work/err"; fail "20000 banks: exit status $status, not the loader's stop"; }
fi
# ranges over each other: each in place of those before it (a brute-force overlay of the pages)
cat > "$work/over.map" <<'M'
boot-data    0x20000000 0x100000
reserved     0x20040000 0x10000
runtime-data 0x1ff00000 0x200000
acpi-reclaim 0x20080000 0x4000
boot-code    0x20100000 0x1000
unusable     0x20100000 0x1000
M
"$zqimage" check --memory-map "$work/over.map" --json "$work/over.json" "$work/image.efi" > /dev/null \
  || fail "ranges over each other: the check failed"
python3 - "$work/over.map" "$work/over.json" <<'PY' || fail "ranges over each other: not the firmware's map"
import json, sys
names = {"conventional": 7, "boot-data": 4, "reserved": 0, "runtime-data": 6, "acpi-reclaim": 9,
         "boot-code": 3, "unusable": 8, "loader-code": 1}
page = {}
def lay(t, b, n):
    for p in range(b >> 12, (b + n) >> 12):
        page[p] = t
lay(7, 0, 0x80000000)
for line in open(sys.argv[1]):
    t, b, n = line.split()
    lay(names[t], int(b, 0), int(n, 0))
j = json.load(open(sys.argv[2]))
lay(1, j["machine"]["image_address"], j["machine"]["image_size"])
got = {}
for r in j["firmware_memory_map"]:
    for p in range(r["begin"] >> 12, (r["end"] + 1) >> 12):
        assert p not in got, hex(p << 12)
        got[p] = r["type_number"]
assert got == page, [hex(p << 12) for p in page if got.get(p) != page[p]][:5]
begins = [r["begin"] for r in j["firmware_memory_map"]]
assert begins == sorted(begins)
PY

# RAM that "-mem=" gives beyond what the board's firmware lists is memory of the checked machine:
# the loader presets it all (zynqmp's DDR and a second bank at 32 GiB, where QEMU's xlnx-zcu102
# has one; smaller than the board's, which all host memory the presetting writes costs); build
# checks the same image; RAM beyond the 40 physical address bits is refused
mem="bootstrap -mem=256M@0 -mem=16M@0x800000000 -presetmem=0x5a"
cp "$sample"/*.elf "$sample"/*.bin "$work/"
{ printf 'cmdline %s\n' "$mem"; cat "$sample/manifest"; } > "$work/manifest"
"$zqimage" build -q --loader "$loader" -o "$work/mem.efi" "$work/manifest" 2> "$work/err" \
  || { cat "$work/err"; fail "build with '$mem'"; }
[ ! -s "$work/err" ] || { cat "$work/err"; fail "build with '$mem': warnings"; }
"$zqimage" check --json "$work/mem.json" "$work/mem.efi" > "$work/out" || fail "check with '$mem'"
grep -qxF "Presetting memory        800000000 -        800ffffff to '0x5a'" "$work/out" \
  || { tail "$work/out"; fail "'$mem': the second bank not preset"; }
python3 - "$work/mem.json" <<'PY' || fail "'$mem': not the RAM given"
import json, sys
j = json.load(open(sys.argv[1]))
assert [(r["begin"], r["end"]) for r in j["ram"]] == [(0, 0xfffffff), (0x800000000, 0x800ffffff)], j["ram"]
assert j["module_information"]["modules"], "no module record"
PY
# on qemu_virt: beside its first 256 MiB, a bank at 8 GiB that the firmware's map does not list
if [ -f "$virt" ]; then
  mem="bootstrap -mem=256M@0x40000000 -mem=16M@0x200000000 -presetmem=0x11"
  { printf 'cmdline %s\n' "$mem"; grep -v '^cmdline' "$sample/manifest-virt"; } > "$work/manifest"
  "$zqimage" build -q --loader "$virt" -o "$work/mem.efi" "$work/manifest" || fail "build with '$mem'"
  "$zqimage" check "$work/mem.efi" > "$work/out" || fail "check with '$mem'"
  grep -qxF "Presetting memory        200000000 -        200ffffff to '0x11'" "$work/out" \
    || { tail "$work/out"; fail "'$mem': the bank at 8 GiB not preset"; }
fi
{ echo "cmdline bootstrap -mem=1G@0xfff00000000"; cat "$sample/manifest"; } > "$work/manifest"
"$zqimage" build -q --no-check --loader "$loader" -o "$work/mem.efi" "$work/manifest"
refused "$work/mem.efi" 1 "zqimage: $work/mem.efi: loader option '-mem=1G@0xfff00000000' gives RAM up to 0xfff3fffffff, beyond the 40-bit physical addresses of the checked cortex-a53"
echo "check: ok"
