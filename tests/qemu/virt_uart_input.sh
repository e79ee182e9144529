#!/usr/bin/env bash
# A byte sent to the serial line after "Starting kernel" reaches the kernel under EDK2: the
# loader masks IRQ and FIQ before the jump, so the firmware's timer interrupt no longer runs
# its console, which would empty the PL011's receive FIFO. The sample kernel, with "uart-input"
# on its command line, asks for a byte, waits 2 s without reading the UART, then polls for it.
#   virt_uart_input.sh EL      (el1 or el2)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/virt_lib.sh"
el=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
sed -E 's/^(kernel kernel-reloc\.elf .*)$/\1 uart-input/' "$sample/manifest-virt" > "$tmp/manifest"
grep -q '^kernel .* uart-input$' "$tmp/manifest" || fail "no kernel line in manifest-virt"
"$zqimage" build --board qemu_virt --loader "$loader" -o "$tmp/sample.efi" "$tmp/manifest" \
  > /dev/null || fail "zqimage build"
opt=(); [ "$el" = el2 ] && opt=(--el2)
status=0
run_qemu virt-edk2 "$tmp/sample.efi" "${opt[@]}" --timeout 150 --type=q \
  --type-on="kernel: waiting for a byte on the UART" > "$tmp/log" || status=$?
plain "$tmp/log" > "$tmp/txt"
start=$(grep -m1 '^  Starting kernel kernel-reloc.elf at ' "$tmp/txt") \
  || { cat "$tmp/txt"; fail "$el: the kernel was not started"; }
expect_order "$tmp/txt" "$start" \
  "kernel: waiting for a byte on the UART" "kernel: UART input 0x71" \
  || { cat "$tmp/txt"; fail "$el: the byte typed did not reach the kernel: $(grep '^kernel: UART input' "$tmp/txt" || echo 'no input line')"; }
grep -qxF "check daif: ok" "$tmp/txt" || { cat "$tmp/txt"; fail "$el: $(grep '^check daif' "$tmp/txt" || echo 'no DAIF check')"; }
[ $status = 0 ] || { cat "$tmp/txt"; fail "$el: QEMU ended with status $status"; }
grep -q '^verdict: ok ' "$tmp/txt" || { cat "$tmp/txt"; fail "$el: verdict"; }
echo "virt_uart_input $el: ok"
