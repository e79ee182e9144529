#!/usr/bin/env bash
# No firmware DMA into the kernel's memory: the image is booted over QEMU's user-mode network
# (the firmware's network driver is still running when the kernel starts, as boot services are
# never exited), and while the sample kernel watches its free memory ("dma-watch": it sums
# every free page, waits 6 s by the generic timer, sums them again) the test sends UDP packets
# to the guest through a port forwarded by QEMU. No free page may change: the loader must have
# shut the firmware's network devices down before the jump.
#   virt_dma.sh MACHINE [watch|fill] [written]
#     MACHINE virt-edk2 or virt-uboot; fill: the kernel fills the free pages with a pattern
#     and checks it instead ("dma-fill"; that overwrites the card's rings too, after which the
#     card writes nowhere in RAM: it shows no DMA); written: the firmware's card is known to go
#     on writing (under U-Boot, whose card the loader cannot stop): the kernel must see free
#     pages written, all its other checks passing
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
machine=$1 mode=${2:-watch} want=${3:-untouched}
tmp=$(mktemp -d)
qemu_pid=
trap '[ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
[ -f "$sample/kernel-dma.elf" ] || fail "$sample/kernel-dma.elf not built (make sample BOARD=qemu_virt)"
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
sed "s/^kernel kernel-reloc.elf .*/kernel kernel-dma.elf -utest_opts=abc dma-$mode/" \
  "$sample/manifest-virt" > "$tmp/manifest"
"$zqimage" build --board qemu_virt --loader "$loader" -o "$tmp/dma.efi" "$tmp/manifest" \
  > /dev/null || fail "zqimage build"
# a free UDP port of this machine (on the loopback), forwarded to the guest's discard port
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run_qemu "$machine" "$tmp/dma.efi" --net tftp --net-forward "udp:127.0.0.1:$port-:9" \
  --timeout 200 > "$tmp/log" 2>&1 &
qemu_pid=$!
# at the kernel's "dma:" line: 4 s of packets (1 KiB each, about 2000 a second)
python3 - "$tmp/log" "$port" "$qemu_pid" <<'PY' || fail "$machine: no packets sent"
import os, socket, sys, time
log, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = time.monotonic()
while b"\ndma: " not in open(log, "rb").read():
    if time.monotonic() - start > 190:
        sys.exit("no 'dma:' line from the kernel")
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit("QEMU ended before the kernel's 'dma:' line")
    time.sleep(0.05)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent, end = 0, time.monotonic() + 4
while time.monotonic() < end:
    s.sendto(bytes([sent & 0xff]) * 1024, ("127.0.0.1", port))
    sent += 1
    time.sleep(0.0005)
print("sent %d packets" % sent)
PY
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
plain "$tmp/log" > "$tmp/txt"
grep -E '^(dma|check dma|verdict)' "$tmp/txt" || true
if [ "$want" = written ]; then
  grep -qE '^check dma: FAIL \([1-9][0-9]* of [0-9]+ free pages written to, the first at [0-9a-f]+\)$' \
    "$tmp/txt" || { cat "$tmp/txt"; fail "$machine $mode: no free page written (has the card been stopped?)"; }
  grep -qx 'verdict: FAIL (1 of [0-9]* checks failed)' "$tmp/txt" \
    || { cat "$tmp/txt"; fail "$machine $mode: other checks failed"; }
  echo "virt_dma $machine $mode: ok (free pages written, as known)"
  exit 0
fi
grep -q '^check dma: ok$' "$tmp/txt" || { cat "$tmp/txt"; fail "$machine $mode: free memory written while the kernel ran"; }
[ $status = 0 ] || { cat "$tmp/txt"; fail "$machine $mode: QEMU ended with status $status"; }
grep -q '^verdict: ok ' "$tmp/txt" || { cat "$tmp/txt"; fail "$machine $mode: verdict"; }
echo "virt_dma $machine $mode: ok"
