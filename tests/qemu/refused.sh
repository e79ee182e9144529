#!/usr/bin/env bash
# Images that the firmware refuses to start (refused.sh MACHINE CASE): the firmware's refusal
# at the boot (the project's zynqmp firmware names it, EDK2 fails to load its boot option), and
# `zqimage check` of the same image saying "the firmware refuses this image: ..." with the
# row's reason, without a console. Each row is the sample's image with fields of its PE/COFF
# header changed by image_patch.py (`cut` removes the file's last 4 KiB), on the firmware that
# refuses it ("zcu102", "virt" for EDK2 on virt, or "both").
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1 name=$2

table=$(cat <<'T'
machine    | both   | pe.machine=0x8664            | machine type 0x8664, not AArch64 (0xaa64)
subsystem  | both   | pe.subsystem=11              | subsystem 11, not a UEFI application (10)
entry      | zcu102 | pe.entry=0x10000000          | entry point 0x10000000 lies outside the image (SizeOfImage #)
truncated  | virt   | cut                          | section .data: its data in the file [#, #) run past the file's end (#)
stripped   | virt   | pe.characteristics=0x207     | its base relocations are stripped and it is linked at ImageBase 0x0, not at # where the firmware loads it
reloc_type | both   | pe.reloc_rva=0x800 pe.reloc_size=12 at:0x800=002001000c00000000500000 | base relocation of type 5 at 0x12000, which the firmware does not apply
huge       | zcu102 | pe.size_of_image=0xfffff000  | its SizeOfImage (0xfffff000 bytes) does not fit in the machine's memory at 0x10000000
T
)
row=$(awk -F' *[|] *' -v n="$name" '$1 == n' <<< "$table")
[ -n "$row" ] || fail "no case '$name'"
IFS='|' read -r _ on changes reason <<< "$(sed 's/ *| */|/g' <<< "$row")"
[ "$on" = both ] || [ "$on" = "${machine%-edk2}" ] || fail "case '$name' is not for $machine"

case $machine in
  zcu102) loader=$(input ZQ_LOADER_ZYNQMP) manifest=manifest check_args=()
          refusal="zqfw: cannot start the image at 0x810000000 (FW_STAGE): " ;;
  virt-edk2) loader=$(input ZQ_LOADER_QEMU_VIRT) manifest=manifest-virt check_args=(--board qemu_virt)
             refusal='BdsDxe: failed to load Boot0001 "UEFI Misc Device"' ;;
  *) fail "unknown machine '$machine' (zcu102, virt-edk2)" ;;
esac
sample=$(input ZQ_SAMPLE)
zqimage=$(input ZQ_ZQIMAGE)
[ -f "$loader" ] && [ -f "$sample/kernel.elf" ] || fail "$loader or the sample not built"
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-refused-$name.XXXXXX")
[ -n "${ZQ_KEEP:-}" ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT

cp "$sample"/*.elf "$sample"/*.bin "$work/"
sed '/^#/d' "$sample/$manifest" > "$work/manifest"
image=$work/image.efi
"$zqimage" build -q --no-check --loader "$loader" -o "$image" "$work/manifest" > "$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; fail "$name: zqimage build"; }
if [ "$changes" = cut ]; then
  truncate -s -4096 "$image"
else
  python3 "$(dirname "$0")/image_patch.py" "$image" $changes || fail "$name: image_patch.py $changes"
fi

# the boot: the firmware's refusal, and nothing of the loader
status=0
run_qemu "$machine" "$image" --timeout 150 --until "$refusal" > "$work/raw" 2> "$work/qemu.err" || status=$?
show() { echo "--- console:"; plain "$work/raw"; echo "--- stderr:"; cat "$work/qemu.err"; }
[ "$status" = 0 ] || { show >&2; fail "$name: the firmware did not refuse the image (status $status)"; }
! grep -qa "Zq Bootstrapper" "$work/raw" || { show >&2; fail "$name: the loader ran"; }

# the check: the same verdict, the reason named (# stands for a number)
status=0
"$zqimage" check "${check_args[@]}" "$image" > "$work/out" 2> "$work/err" || status=$?
[ "$status" = 1 ] && [ ! -s "$work/out" ] || { cat "$work/err" >&2; fail "$name: check's exit status $status"; }
python3 - "$work/err" "zqimage: $image: the firmware refuses this image: $reason" <<'PY' \
  || { cat "$work/err" >&2; fail "$name: check does not name the refusal"; }
import re, sys
got = open(sys.argv[1]).read().rstrip("\n")
want = "^" + re.escape(sys.argv[2]).replace("\\#", "0x[0-9a-f]+") + "$"
sys.exit(0 if re.match(want, got) else 1)
PY
echo "refused $machine $name: ok"
