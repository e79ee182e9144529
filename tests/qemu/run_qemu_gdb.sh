#!/usr/bin/env bash
# run-qemu --gdb on the stock firmwares: QEMU waits halted, the printed command (the load address
# filled in: where the firmware puts this image) attaches GDB-multiarch in batch mode, a
# breakpoint at the loader's efi_main is hit there with its symbols, and the boot of the sample
# system completes once GDB detaches. On zcu102-uboot also with the bare loader (an image of
# another size, which stops), as the address there follows the image's size.
#   run_qemu_gdb.sh MACHINE   (virt-edk2, virt-uboot, zcu102-uboot)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
machine=$1
rq=$top/tools/run-qemu
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-gdb.XXXXXX")
rq_pid=""
trap '[ -z "$rq_pid" ] || kill $rq_pid 2>/dev/null || true; rm -rf "$work"' EXIT
command -v gdb-multiarch > /dev/null || fail "gdb-multiarch is not installed"
case $machine in
  virt-*)
    . "$(dirname "$0")/virt_lib.sh"
    virt_image manifest-virt "$work/sample.efi"
    images="$work/sample.efi" ;;
  zcu102-uboot)
    loader=$(input ZQ_LOADER_ZYNQMP) sample=$(input ZQ_SAMPLE)
    "$(input ZQ_ZQIMAGE)" build -q --loader "$loader" -o "$work/sample.efi" "$sample/manifest" \
      || fail "zqimage build"
    images="$work/sample.efi $loader" ;;
  *) fail "unknown machine '$machine'" ;;
esac

# attach IMAGE: boot IMAGE under GDB as run-qemu says; the boot's status in $status
attach() {
port=""
for try in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 20000))
  (exec 5<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { port=$p; break; }
done
[ -n "$port" ] || fail "no free port found"
"$rq" "$machine" "$1" --gdb="$port" --symbols "${loader%.efi}.elf" \
  --until "roottask: exiting with status 0" --timeout 150 > "$work/out" 2> "$work/err" &
rq_pid=$!
for i in $(seq 1 100); do grep -qF "add-symbol-file" "$work/err" && break; sleep 0.2; done
[ "$(sed -n 1p "$work/err")" = "run-qemu: QEMU waits for GDB on port $port; attach with" ] \
  || fail "$machine: hint: $(cat "$work/err")"
hint=$(sed -n 's/^  gdb-multiarch //p' "$work/err")
[[ "$hint" =~ ^"-ex 'target remote :$port' -ex 'add-symbol-file ${loader%.efi}.elf -o "0x[0-9a-f]+"'"$ ]] \
  || fail "$machine: no load address in the hint: $(cat "$work/err")"
eval "timeout 120 gdb-multiarch -nx -batch $hint -ex 'break efi_main' -ex continue -ex 'info symbol \$pc' -ex detach" \
  > "$work/gdb.log" 2>&1 || { cat "$work/gdb.log"; fail "$machine: gdb failed"; }
grep -qE "^(Thread 1 hit )?Breakpoint 1, efi_main" "$work/gdb.log" \
  || { cat "$work/err" "$work/gdb.log"; fail "$machine: no stop at efi_main ($hint)"; }
grep -q "^efi_main in section .text" "$work/gdb.log" || { cat "$work/gdb.log"; fail "$machine: pc not in efi_main"; }
set +e; wait $rq_pid; status=$?; set -e; rq_pid=""
}
for image in $images; do
  attach "$image"
  if [ "$image" = "$work/sample.efi" ]; then
    [ "$status" = 0 ] || { tail -n 20 "$work/out"; fail "$machine: the boot behind GDB ended with $status"; }
  else
    [ "$status" = 125 ] || { tail -n 20 "$work/out"; fail "$machine: the bare loader behind GDB ended with $status"; }
  fi
  echo "$(basename "$image"): $hint"
done
echo "run_qemu_gdb $machine: ok"
