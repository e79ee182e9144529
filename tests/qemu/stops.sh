#!/usr/bin/env bash
# Images that stop at boot (damaged modules, a damaged directory, bad loader options), each
# booted for real and run through `zqimage check`: the boot must stop with the case's message,
# check must exit 1, print the boot's console byte for byte (all the loader wrote on its UART
# behind the firmware's greeting, up to the reboot prompt; CR LF read as LF and the banner's
# build line by its form) and name the same stop as run-qemu names the boot's.
#   stops.sh MACHINE CASE      (MACHINE zcu102 or virt-edk2, CASE a row of the table below
#                               whose "on" is the machine (zcu102, virt) or "both")
# Each image is the sample system built with `zqimage build --no-check`, changed as the row
# says (changes separated by " ; "): `cmdline LINE` the loader's command line, `manifest SED`
# the manifest, `kernel|mempgr|roottask FIELD=VALUE...` the ELF file of the manifest's line of
# that kind before the build, `image FIELD=VALUE...` the image after it (tests/qemu/
# image_patch.py). A message's lines are separated by "\n"; '#' stands for a hexadecimal number.
# ZQ_KEEP=1 keeps the test's folder.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1 name=$2

# case               | on     | what is changed                                                        | the stop's message
table=$(cat <<'T'
kernel_not_elf       | both   | manifest s/^kernel [^ ]*/kernel data-a.bin/                            | Could not gather load section infos (no ELF executable)
kernel_arch          | zcu102 | kernel ehdr.machine=62                                                 | Could not gather load section infos (wrong ELF architecture)
kernel_wraps         | zcu102 | kernel phdr.0.vaddr=0xfffffffffffff000 phdr.0.paddr=0xfffffffffffff000 | Could not gather load section infos (segment memory range wraps around the end of the address space)
kernel_no_kip        | zcu102 | manifest s/^kernel [^ ]*/kernel mempgr.elf/;/^mempgr /d                | could not find kernel info page, maybe your kernel is too old
options_version      | zcu102 | kernel options.version=3                                               | Cannot boot kernel with incompatible options version: 3, need 4
options_behind_kip   | zcu102 | kernel phdr.2.type=4 phdr.0.filesz=0x5000 phdr.0.memsz=0x5000          | Could not find kernel options page\n  the page behind the KIP, 0x#, lies outside the loaded kernel
roottask_outside_ram | zcu102 | roottask phdr.0.vaddr=+0x100000000 phdr.0.paddr=+0x100000000           | Binary outside memory
roottask_not_reloc   | virt   | manifest s/^roottask [^ ]*/roottask roottask.elf/                      | Binary outside memory
roottask_on_kernel   | zcu102 | roottask phdr.0.vaddr=0x200000 phdr.0.paddr=0x200000                   | region overlap
maxmem_abc           | zcu102 | cmdline bootstrap -maxmem=abc                                          | fatal: could not allocate MBI memory: # bytes
modaddr_bogus        | zcu102 | cmdline bootstrap -modaddr 0xffffffffffffffff                          | Bogus '-modaddr 0xffffffffffffffff' parameter
mem_wraps            | zcu102 | cmdline bootstrap -mem=1G@0 -mem=0x2000@0xfffffffffffff000             | Bogus '-mem=0x2000@0xfffffffffffff000' parameter: the range wraps past the top of the address space
modules_no_room      | zcu102 | cmdline bootstrap -modaddr 0x7fff0000                                  | fatal: could not find free RAM region for modules\n       need # bytes above 7fff0000
maxmem_abc_reloc     | virt   | cmdline bootstrap -maxmem=abc                                          | Not enough free memory to load binary
nodes_none           | zcu102 | manifest s/^kernel .*/&\n  attr nodes 5/                               | No kernel module available
nodes_invalid        | zcu102 | manifest s/^kernel .*/&\n  attr nodes 5/ ; image find:nodes5=nodesx    | Invalid 'nodes' range: x\nNo kernel module available
module_empty         | zcu102 | image record.3.size=0                                                  | Module 3 'data-a.bin' empty, modules must not have zero size.
directory_records    | both   | image header.num_mods=0x10000000                                       | Module directory: 268435456 records at # (offset 38 from the header) do not lie inside the image [#, #)
directory_misaligned | zcu102 | image info.mod_header_offset=+4                                        | src/boot_modules/directory.cc:#: void init_modules_infos(): Assertion `(header & 7ul) == 0' failed.\nAssertion
not_post_processed   | zcu102 | image info.post_processed=0                                            | bootstrap ELF file post-processing did not run
cmdline_outside      | zcu102 | image header.cmdline_ofs=0x10000000                                    | Loader command line at # lies outside the image [#, #)
header_far           | zcu102 | image info.mod_header_offset=0x100000000                               | Module directory header at 110000000 lies outside the image [#, #)
nested_unfilled      | zcu102 | nest ; image info.post_processed=0                                     | bootstrap ELF file post-processing did not run
reloc_applied        | virt   | image reloc:10=info.mod_header_offset | Module directory header at # lies outside the image [#, #)
sections_cut         | both   | image section.-1.raw_size=-0x8200                                      | Module 3 'data-a.bin': data at # (70001 bytes) lie outside the image [#, #)
data_outside         | zcu102 | image record.3.start_ofs=+0x10000000                                   | Module 3 'data-a.bin': data at # (70001 bytes) lie outside the image [#, #)
attrs_outside        | zcu102 | image record.0.attr_ofs=0x10000000                                     | Module 0 'kernel.elf': attribute list at # lies outside the image [#, #)
kernel_behind_pager  | zcu102 | image record.0.flags=2 record.1.flags=1                                | Module 1 'mempgr.elf': kernel behind module 0 'kernel.elf' of kind 2
kernel_entry_zero    | both   | kernel ehdr.entry=0                                                    | Entry # of 'damaged-kernel.elf' lies outside its loaded segments
mempgr_no_segment    | zcu102 | mempgr ehdr.phnum=0                                                    | Entry 800000 of 'damaged-mempgr.elf' lies outside its loaded segments
roottask_entry_out   | virt   | roottask ehdr.entry=+0x3000                                            | Entry # of 'damaged-roottask.elf' lies outside its loaded segments
T
)
row=$(awk -F' *[|] *' -v n="$name" '$1 == n' <<< "$table")
[ -n "$row" ] || fail "no case '$name'"
IFS='|' read -r _ on changes message <<< "$(sed 's/ *| */|/g' <<< "$row")"
[ "$on" = both ] || [ "$on" = "${machine%-edk2}" ] || fail "case '$name' is not for $machine"

case $machine in
  zcu102) loader=$(input ZQ_LOADER_ZYNQMP) manifest=manifest check_args=() ;;
  virt-edk2) loader=$(input ZQ_LOADER_QEMU_VIRT) manifest=manifest-virt check_args=(--board qemu_virt) ;;
  *) fail "unknown machine '$machine' (zcu102, virt-edk2)" ;;
esac
sample=$(input ZQ_SAMPLE)
zqimage=$(input ZQ_ZQIMAGE)
[ -f "$loader" ] && [ -f "$sample/kernel.elf" ] || fail "$loader or the sample not built"
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-stops-$name.XXXXXX")
[ -n "${ZQ_KEEP:-}" ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT
damage() { python3 "$(dirname "$0")/image_patch.py" "$@" || fail "$name: image_patch.py $*"; }

# the image: the changes before the build, then the build, then the image's
cp "$sample"/*.elf "$sample"/*.bin "$work/"
sed '/^#/d' "$sample/$manifest" > "$work/manifest"
image_changes=()
while read -r what args; do
  case $what in
    cmdline) sed -i "1i cmdline $args" "$work/manifest" ;;
    manifest) sed -i "$args" "$work/manifest" ;;
    image) image_changes+=($args) ;;
    nest)   # the sample's image as a module: a filled info block behind the loader's own
      "$zqimage" build -q --no-check --loader "$loader" -o "$work/nested.efi" "$work/manifest" \
        || fail "$name: zqimage build of the nested image"
      echo "module nested.efi" >> "$work/manifest" ;;
    kernel|mempgr|roottask)
      file=$(awk -v k="$what" '$1 == k { print $2; exit }' "$work/manifest")
      [ -n "$file" ] || fail "$name: no $what in the manifest"
      cp "$work/$file" "$work/damaged-$what.elf"
      damage "$work/damaged-$what.elf" $args
      sed -i "s/^$what $file/$what damaged-$what.elf/" "$work/manifest" ;;
    *) fail "$name: unknown change '$what'" ;;
  esac
done < <(sed 's/ ; /\n/g' <<< "$changes")
image=$work/image.efi
"$zqimage" build -q --no-check --loader "$loader" -o "$image" "$work/manifest" > "$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; fail "$name: zqimage build"; }
[ ${#image_changes[@]} = 0 ] || damage "$image" "${image_changes[@]}"

# the boot, up to the reboot prompt (run-qemu ends there with status 125)
status=0
run_qemu "$machine" "$image" --timeout 150 > "$work/raw" 2> "$work/qemu.err" || status=$?
show() { echo "--- console:"; plain "$work/raw"; echo "--- stderr:"; cat "$work/qemu.err"; }
[ "$status" = 125 ] || { show >&2; fail "$name: the boot did not stop at the reboot prompt (status $status)"; }
same_stop_as_boot "$work/raw" "$work/qemu.err" "$image" "$message" "${check_args[@]}" \
  || { show >&2; fail "$name"; }
echo "stops $machine $name: ok"
