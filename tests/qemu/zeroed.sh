#!/usr/bin/env bash
# The loader's zero-initialised data are not in its file: the PE data section's VirtualSize
# reaches behind its bytes in the file, and the firmware zeroes that part. Under the firmware
# of MACHINE, with the RAM where the firmware puts the image filled with a pattern beforehand
# (QEMU's generic loader), a relink of the board's loader whose entry first reads its image
# from its zero-initialised data (_bss) to the image's end (_bootstrap_image_end) starts as
# built (no payload) and runs to its first stop; the test checks that the image lay in the
# filled RAM, by the image address that the entry reports through semihosting.
#   zeroed.sh MACHINE   (zcu102, zcu102-uboot, virt-edk2, virt-uboot)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
machine=$1
case $machine in
  # the fill [base, base + size): where the firmware puts the image, with room around it
  zcu102) board=zynqmp fill=0x10000000 fill_size=$((4 << 20)) ;;
  zcu102-uboot) board=zynqmp fill=0x76000000 fill_size=$((32 << 20)) ;;
  virt-edk2) board=qemu_virt fill=0xbb000000 fill_size=$((32 << 20)) ;;
  virt-uboot) board=qemu_virt fill=0xbc000000 fill_size=$((30 << 20)) ;;
  *) fail "unknown machine '$machine'" ;;
esac
case $board in
  zynqmp) loader=$(input ZQ_LOADER_ZYNQMP) ;;
  qemu_virt) loader=$(input ZQ_LOADER_QEMU_VIRT) ;;
esac
dir=$(dirname "$loader")
[ -f "$loader" ] || fail "$loader not built (make loader BOARD=$board)"
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-zeroed.XXXXXX")
[ -n "${ZQ_KEEP:-}" ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT

# the entry in front of efi_main (the start-up glue calls it through --wrap): returns
# EFI_LOAD_ERROR on a byte other than zero, else writes "zeroed: image at ADDRESS" through
# semihosting and goes on to efi_main
cat > "$work/entry.S" <<'ASM'
	.text
	.global __wrap_efi_main
	.hidden __wrap_efi_main
__wrap_efi_main:
	adr	x9, _bss
	adr	x10, _bootstrap_image_end
1:	cmp	x9, x10
	b.hs	2f
	ldr	x11, [x9], #8
	cbz	x11, 1b
	mov	x0, #0x8000000000000001		// EFI_LOAD_ERROR
	ret
2:	stp	x0, x1, [sp, #-32]!
	adr	x12, _bootstrap_image_start
	adr	x1, 4f
	mov	x0, #4				// SYS_WRITE0
	hlt	#0xf000
	mov	x13, #60
3:	lsr	x14, x12, x13
	and	x14, x14, #15
	add	x15, x14, #'0'
	add	x14, x14, #'a' - 10
	cmp	x15, #'9'
	csel	x14, x15, x14, ls
	strb	w14, [sp, #16]
	add	x1, sp, #16
	mov	x0, #3				// SYS_WRITEC
	hlt	#0xf000
	subs	x13, x13, #4
	b.pl	3b
	adr	x1, 5f
	mov	x0, #4
	hlt	#0xf000
	ldp	x0, x1, [sp], #32
	b	__real_efi_main
4:	.asciz	"zeroed: image at "
5:	.asciz	"\n"
ASM
aarch64-linux-gnu-gcc -c "$work/entry.S" -o "$work/entry.o"
link=$(cat "$dir/CMakeFiles/bootstrap.elf.dir/link.txt")
case $link in *" -o bootstrap.elf "*) ;; *) fail "unexpected link command: $link" ;; esac
cmd=$(printf '%s\n' "$link" | sed -e "s| -o bootstrap.elf | -o $work/loader.elf $work/entry.o -Wl,--wrap=efi_main |" \
  -e "s|-Wl,-Map=[^ ]*|-Wl,-Map=$work/loader.map|")
(cd "$dir" && eval "$cmd") > "$work/link.log" 2>&1 || { cat "$work/link.log"; fail "link"; }
sh "$top/tools/make-efi.sh" "$work/loader.elf" "$work/loader.efi"
sym() { printf '%d' "0x$(aarch64-linux-gnu-nm "$work/loader.elf" | awk -v s="$1" '$3 == s { print $1 }')"; }
bss=$(sym _bss) image_end=$(sym _bootstrap_image_end) edata=$(sym _edata)
[ "$(stat -c %s "$work/loader.efi")" = "$edata" ] && [ "$edata" -lt "$image_end" ] \
  || fail "the loader's file ($edata bytes) holds its whole image (up to $image_end)"
head -c "$fill_size" /dev/zero | tr '\0' '\245' > "$work/fill.bin"

# the loader as built (without payload it stops at its first check, of the image info block)
st=0
run_qemu "$machine" "$work/loader.efi" --timeout 90 -- \
  -device loader,file="$work/fill.bin",addr=$fill,force-raw=on > "$work/log" 2>&1 || st=$?
plain "$work/log" > "$work/txt"
grep -q 'bootstrap ELF file post-processing did not run' "$work/txt" && [ "$st" = 125 ] \
  || { cat "$work/txt" >&2; fail "$machine: the loader did not run to its first stop (status $st)"; }
base=$(sed -n 's/^.*zeroed: image at \([0-9a-f]\{16\}\)$/\1/p' "$work/txt")
[ -n "$base" ] || { cat "$work/txt" >&2; fail "no image address"; }
base=$((0x$base))
[ $((base + bss)) -ge $((fill)) ] && [ $((base + image_end)) -le $((fill + fill_size)) ] \
  || fail "$machine: the image lay at $(printf %x $base), its zero-initialised data" \
          "[$(printf %x $((base + bss))), $(printf %x $((base + image_end)))) not inside the filled RAM" \
          "[$(printf %x $((fill))), $(printf %x $((fill + fill_size))))"
echo "zeroed $machine: ok (image at $(printf %x $base))"
