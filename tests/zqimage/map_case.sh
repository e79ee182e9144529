# The large memory-map case of `zqimage check --svg` (sourced by tests/zqimage/check_map.sh and
# tools/check-map-doc): the sample system for qemu_virt with 117 data modules of a few bytes to
# 16 MiB, on 4 GiB of RAM in two banks with a hole between them and firmware ranges as EDK2 has
# them (about 130 things to draw).
#
# A second map, DIR/fragmented.map, is the same with 100 pages of the firmware's boot-services data
# strewn over its RAM (about 120 regions in the region list).
#
# DIR/large-stop.efi is the image without its kernel: the boot stops, and the drawing shows the
# regions as they were then (the modules still in the image).
#
# map_case DIR ZQIMAGE LOADER SAMPLE: writes DIR/large.efi and DIR/large-stop.efi (their modules
# in DIR), DIR/large.map and DIR/fragmented.map.
map_case() {
  local dir=$1 zqimage=$2 loader=$3 sample=$4
  cp "$sample"/kernel-reloc.elf "$sample"/mempgr-pie.elf "$sample"/roottask-pie.elf "$dir/"
  python3 - "$dir" "$sample/manifest-virt" <<'PY'
import os, sys
out, virt = sys.argv[1], sys.argv[2]
small = [1, 3, 17, 300, 4095, 4097, 20000, 70001, 250000]
with open(os.path.join(out, "large.manifest"), "w") as m:
    m.write(open(virt).read().split("\nmodule ")[0] + "\n")
    for i in range(117):
        n = {20: 8 << 20, 60: 8 << 20, 100: 16 << 20}.get(i, (1 << 20) + 17 if i % 10 == 5 else small[i % 9])
        with open(os.path.join(out, "m%03d.bin" % i), "wb") as f:
            f.write(bytes([i]) * n)
        m.write("module m%03d.bin\n  name mod%03d\n" % (i, i))
PY
  cat > "$dir/large.map" <<'MAP'
# 4 GiB of RAM on QEMU virt in two banks with a hole between; the firmware's ranges as EDK2
# allocates them, from the top of the RAM down, and the image below them
conventional 0x40000000  0x4000000
boot-data    0x44000000  0x20000
conventional 0x44020000  0x3fe0000
boot-code    0x48000000  0x400000
conventional 0x48400000  0x77c00000
conventional 0x100000000 0x7b000000
acpi-reclaim 0x17b000000 0x10000
runtime-code 0x17b010000 0x80000
runtime-data 0x17b090000 0x1c0000
conventional 0x17b250000 0x2db0000
boot-data    0x17e000000 0xf06000
conventional 0x17ef06000 0x4fa000
boot-code    0x17f400000 0x400000
runtime-code 0x17f800000 0x190000
runtime-data 0x17f990000 0x250000
conventional 0x17fbe0000 0x41f000
boot-data    0x17ffff000 0x1000
mmio         0x4000000   0x4000000
mmio         0x9010000   0x1000
image top 0x17b000000 then boot-data 0x5000
MAP
  { sed '/^conventional 0x48400000 /,$d' "$dir/large.map"
    printf 'conventional 0x48400000 0x17c00000\n'
    for ((i = 0; i < 100; i++)); do
      printf 'boot-data 0x%x 0x1000\nconventional 0x%x 0x1000\n' $((0x60000000 + i * 0x2000)) $((0x60001000 + i * 0x2000))
    done
    printf 'conventional 0x600c8000 0x5ff38000\n'
    sed -n '/^conventional 0x100000000 /,$p' "$dir/large.map"; } > "$dir/fragmented.map"
  "$zqimage" build -q --loader "$loader" -o "$dir/large.efi" "$dir/large.manifest"
  awk '/^kernel / { skip = 1; next } skip && /^ / { next } { skip = 0; print }' "$dir/large.manifest" \
    > "$dir/large-stop.manifest"
  "$zqimage" build -q --loader "$loader" -o "$dir/large-stop.efi" "$dir/large-stop.manifest" 2> /dev/null
}
