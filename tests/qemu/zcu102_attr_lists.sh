#!/usr/bin/env bash
# A module attribute list outside the directory, where another tool may put it: the first root
# task's list ("nodes" 1, so node 0 boots the second root task) inside a data module's data
# (CASE in_data: it moves with the module) or in the padding behind a module's data (behind_data:
# reserved where it lies). The boot reaches the kernel with the second root task, and
# `zqimage check` prints the same console.
#   zcu102_attr_lists.sh CASE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
case=$1
sample=$(input ZQ_SAMPLE)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
cp "$tmp/roottask.elf" "$tmp/roottask-b.elf"
list='ATTR\x80\x05\x01nodes1\x00'
# a data module that holds the list 0x100 bytes into its 0x1234 bytes
{ head -c 256 /dev/zero | tr '\0' 'x'; printf "$list"; head -c $((0x1234 - 256 - 16)) /dev/zero | tr '\0' 'y'; } \
  > "$tmp/data-attr.bin"
sed '/^#/d; s/^roottask .*/&\nroottask roottask-b.elf/' "$sample/manifest" > "$tmp/manifest"
echo "module data-attr.bin" >> "$tmp/manifest"
"$(input ZQ_ZQIMAGE)" build -q --loader "$(input ZQ_LOADER_ZYNQMP)" -o "$tmp/image.efi" "$tmp/manifest" \
  > "$tmp/zqimage.log" 2>&1 || { cat "$tmp/zqimage.log"; fail "zqimage build"; }

# the first root task's record (index 2) leads to the list: the one in the data, or a copy
# written behind the first data module's data (module 4, 70001 bytes, the next on a page)
python3 - "$tmp/image.efi" "$case" <<'PY' || fail "$case: patching the image"
import struct, sys
path, case = sys.argv[1:]
d = bytearray(open(path, "rb").read())
lst = b"ATTR\x80\x05\x01nodes1\x00"
info = d.find(b"<< Vesk Bootstrap Image Info >>\0")
header = struct.unpack_from("<Q", d, info + 0x50)[0]
rec = lambda i: header + struct.unpack_from("<Q", d, header + 0x30)[0] + 96 * i
start = lambda i: (rec(i) + struct.unpack_from("<Q", d, rec(i) + 0x28)[0]) % (1 << 64)
if case == "in_data":
    at = d.find(lst)
    assert at > start(7) and d.count(lst) == 1
elif case == "behind_data":
    at = start(4) + struct.unpack_from("<I", d, rec(4) + 0x30)[0] + 0x10
    assert at + len(lst) <= start(5) and d[at:at + len(lst)] == bytes(len(lst))
    d[at:at + len(lst)] = lst
else:
    sys.exit("unknown case " + case)
struct.pack_into("<Q", d, rec(2) + 0x58, (at - rec(2)) % (1 << 64))
open(path, "wb").write(d)
PY

status=0
run_qemu zcu102 "$tmp/image.efi" --timeout 60 > "$tmp/log" 2>&1 || status=$?
plain "$tmp/log" > "$tmp/txt"
boot_txt=$tmp/txt
[ $status = 0 ] || { show_boot; fail "$case: QEMU ended with status $status"; }
grep -qx '  Loading roottask-b.elf' "$tmp/txt" || { show_boot; fail "$case: not the second root task"; }
! grep -qx '  Loading roottask.elf' "$tmp/txt" || { show_boot; fail "$case: the first root task loaded"; }
grep -qx 'verdict: ok ([0-9]* checks)' "$tmp/txt" || { show_boot; fail "$case: kernel verdict"; }
"$(input ZQ_ZQIMAGE)" check --json "$tmp/check.json" "$tmp/image.efi" > "$tmp/check.out" \
  || fail "$case: zqimage check: the boot would stop"
same_as_boot "$tmp/txt" $(($(grep -nxm1 'Zq Bootstrapper' "$tmp/txt" | cut -d: -f1) - 2)) \
  "$tmp/check.out" "$tmp/check.json" || fail "$case: zqimage check"
echo "zcu102_attr_lists $case: ok"
