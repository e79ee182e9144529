#!/usr/bin/env bash
# The memory map drawing of zqimage check (--svg), of the sample system on zynqmp and of a large
# hand-off on qemu_virt (map_case.sh: 4 GiB of RAM with holes, about 130 regions and modules;
# once more with 100 of the firmware's pages strewn over the RAM, about 120 regions; and the
# same without a kernel, a boot that stops with the modules still in the image):
# well-formed XML, rendered by an independent renderer (librsvg's rsvg-convert), every region,
# module and hole drawn at a visible size, coloured by its type and labelled, no two texts on
# each other (check_map.py); the large one no higher than a screen or two; the same drawing
# twice.
set -euo pipefail
here=$(dirname "$0")
. "$here/../qemu/lib.sh"
. "$here/map_case.sh"
zqimage=$(input ZQ_ZQIMAGE)
sample=$(input ZQ_SAMPLE)
zynqmp=$(input ZQ_LOADER_ZYNQMP)
virt=$(input ZQ_LOADER_QEMU_VIRT)
[ -f "$zynqmp" ] && [ -f "$virt" ] && [ -f "$sample/kernel.elf" ] && [ -f "$sample/manifest-virt" ] \
  || { echo "skipped: make loader sample (BOARD=zynqmp and qemu_virt)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-map.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# drawing NAME STATUS CHECK-OPTION... [-- CHECK_MAP-OPTION...]: check NAME.efi (exit status
# STATUS: 0 the boot reaches the kernel, 1 it stops), draw, render, check
drawing() {
  local name=$1 want=$2 opts=() more=() status=0
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; more=("$@"); }
  "$zqimage" check "${opts[@]}" --json "$name.json" --svg "$name.svg" "$name.efi" > /dev/null 2>&1 \
    || status=$?
  [ "$status" = "$want" ] || fail "$name: check's exit status $status, not $want"
  rsvg-convert -o "$name.png" "$name.svg" || fail "$name: rsvg-convert refuses the drawing"
  python3 "$here/check_map.py" "$name.svg" "$name.json" "$name.png" "${more[@]}" \
    || fail "$name: the drawing is not readable (above)"
  "$zqimage" check "${opts[@]}" --svg "$name-again.svg" "$name.efi" > /dev/null 2>&1 || true
  cmp -s "$name.svg" "$name-again.svg" || fail "$name: a second drawing differs"
}

cp "$sample"/*.elf "$sample"/*.bin .
"$zqimage" build -q --loader "$zynqmp" -o sample.efi "$sample/manifest"
drawing sample 0
map_case "$work" "$zqimage" "$virt" "$sample"
drawing large 0 --board qemu_virt --memory-map large.map -- --max-height 1600
ln -s large.efi fragmented.efi
drawing fragmented 0 --board qemu_virt --memory-map fragmented.map -- --max-height 1600
drawing large-stop 1 --board qemu_virt --memory-map large.map -- --max-height 1600
echo "check_map: ok"
