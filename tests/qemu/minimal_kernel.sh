#!/usr/bin/env bash
# The minimal kernel of docs/kernel-interface.md (tests/payloads/minimal), packed as the page
# says and booted: it reports the exception level, the platform name, the number of memory
# descriptors, the number of modules and its command line, and ends QEMU with status 0. The
# descriptor count is checked against the loader's own console: one per RAM line, one per
# region of the types the kernel is told about.
#   minimal_kernel.sh MACHINE EL     (inputs from the build's test environment)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1 el=$2
sample=$(input ZQ_SAMPLE) zqimage=$(input ZQ_ZQIMAGE)
case "$machine" in
  zcu102) loader=$(input ZQ_LOADER_ZYNQMP) platform=zynqmp ;;
  virt-*) loader=$(input ZQ_LOADER_QEMU_VIRT) platform=qemu_virt ;;
  *) fail "unknown machine $machine" ;;
esac
for f in "$loader" "$zqimage" "$sample/minimal/minimal.elf"; do [ -f "$f" ] || fail "$f not built"; done
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample/minimal/minimal.elf" "$sample/minimal/manifest" "$tmp/"
# the commands of the page: pack, then boot
"$zqimage" build -q --loader "$loader" -o "$tmp/minimal.efi" "$tmp/manifest" || fail "zqimage build"
opt=(); [ "$el" = el2 ] && opt=(--el2)
status=0
run_qemu "$machine" "$tmp/minimal.efi" "${opt[@]}" --timeout 150 > "$tmp/log" 2> "$tmp/err" || status=$?
plain "$tmp/log" > "$tmp/txt"
[ "$status" = 0 ] || { cat "$tmp/txt" "$tmp/err"; fail "status $status"; }
n_ram=$(grep -c '^  RAM: ' "$tmp/txt")
n_regions=$(awk '/^Regions of list .regions.$/ { on = 1; next } on && /^    \[/ { print } on && !/^    \[/ { on = 0 }' "$tmp/txt" \
            | grep -cE '\} (Kern|Mempgr|Info|Root|Arch) ')
want="minimal kernel: EL${el#el}, platform $platform, memory descriptors: $((n_ram + n_regions)), modules: 1, command line \"minimal.elf hello\""
grep -qxF "$want" "$tmp/txt" || { cat "$tmp/txt"; fail "no line: $want"; }
echo "minimal_kernel $machine $el: ok"
