#!/usr/bin/env bash
# tools/check-bulk-routines.sh passes the loaders of the target builds and fails, with its
# messages, on relinks of the zynqmp loader's objects that take gnu-efi's byte loops, that take
# picolibc's size-optimized build, or whose code calls gnu-efi's CopyMem.
set -euo pipefail
top=$1
check=$top/tools/check-bulk-routines.sh
# the target builds (from the loaders in the build's test environment)
dir=$(dirname "${ZQ_LOADER_ZYNQMP:?}")
[ -f "$dir/bootstrap.elf" ] || { echo "SKIP: $dir/bootstrap.elf not built"; exit 77; }
command -v aarch64-linux-gnu-g++ >/dev/null || { echo "SKIP: no cross compiler"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

for efi in "$ZQ_LOADER_ZYNQMP" "${ZQ_LOADER_NONE:?}" "${ZQ_LOADER_QEMU_VIRT:?}"; do
  elf=${efi%.efi}.elf board=$(basename "$(dirname "$efi")")
  [ -f "$elf" ] || continue
  sh "$check" "$elf" 2> "$tmp/err" || { cat "$tmp/err"; fail "$board: the build's loader is refused"; }
done

# the loader's objects, linked as the target build links them, with other libraries (the
# objects of the build's link line: a tree may hold objects of sources that are gone)
mapfile -t objs < <(tr ' ' '\n' < "$dir/CMakeFiles/bootstrap.elf.dir/link.txt" | tr -d '"' \
                      | grep '\.obj$' | sed "s|^|$dir/|")
[ ${#objs[@]} -gt 0 ] || fail "no objects in $dir"
pico=/usr/lib/picolibc/aarch64-linux-gnu/lib
libgcc=$(aarch64-linux-gnu-gcc -print-libgcc-file-name)
relink() { # NAME EXTRA-OBJECTS... -- LIBRARIES...
  local name=$1; shift
  local extra=()
  while [ "$1" != -- ]; do extra+=("$1"); shift; done; shift
  aarch64-linux-gnu-g++ -nostdlib -nostartfiles -Wl,-znocombreloc -shared -Wl,-Bsymbolic \
    -Wl,--no-undefined -Wl,-T,"$top/src/ARCH-arm64/bootstrap.ld" -Wl,--defsym=EFI_SUBSYSTEM=0xa \
    -Wl,--gc-sections -Wl,--exclude-libs,ALL -Wl,--defsym=vfprintf=__i_vfprintf \
    -Wl,--no-warn-rwx-segments -Wl,-Map="$tmp/$name.map" /usr/lib/crt0-efi-aarch64.o \
    "${objs[@]}" "${extra[@]}" -o "$tmp/$name.elf" "$@" 2> "$tmp/$name.ld" \
    || { cat "$tmp/$name.ld"; fail "$name: link"; }
}
# expect NAME LINE...: the check fails on the relink with exactly these lines (ADDR stands for
# any hexadecimal address)
expect() {
  local name=$1; shift
  if sh "$check" "$tmp/$name.elf" "$tmp/$name.map" 2> "$tmp/$name.err"; then
    fail "$name: the check passed"
  fi
  sed -E 's/0x[0-9a-f]+/ADDR/g' "$tmp/$name.err" > "$tmp/$name.got"
  printf '%s\n' "$@" > "$tmp/$name.want"
  diff -u "$tmp/$name.want" "$tmp/$name.got" || fail "$name: messages"
}

# libefi.a as it comes: its init.o defines memcpy and memset as byte loops
relink libefi -- -Wl,--start-group /usr/lib/libefi.a /usr/lib/libgnuefi.a "$pico/release/libc.a" \
  "$libgcc" -Wl,--end-group
expect libefi \
  "check-bulk-routines: memcpy: the link took /usr/lib/libefi.a(init.o), not picolibc's release build (lib/release/libc.a)" \
  "check-bulk-routines: memcpy in $tmp/libefi.elf is a 32-byte loop, not the optimized routine" \
  "check-bulk-routines: memset: the link took /usr/lib/libefi.a(init.o), not picolibc's release build (lib/release/libc.a)" \
  "check-bulk-routines: memset in $tmp/libefi.elf is a 32-byte loop, not the optimized routine"

# picolibc's size-optimized build: small C loops
aarch64-linux-gnu-objcopy --weaken-symbol=memcpy --weaken-symbol=memset --weaken-symbol=memmove \
  /usr/lib/libefi.a "$tmp/libefi-weak.a"
relink small -- -Wl,-u,memcpy -Wl,-u,memmove -Wl,-u,memset "$pico/libc.a" -Wl,--start-group \
  "$tmp/libefi-weak.a" /usr/lib/libgnuefi.a "$pico/libc.a" "$libgcc" -Wl,--end-group
expect small \
  "check-bulk-routines: memcpy: the link took $pico/libc.a(memcpy-stub.c.o), not picolibc's release build (lib/release/libc.a)" \
  "check-bulk-routines: memcpy in $tmp/small.elf is a 32-byte loop, not the optimized routine" \
  "check-bulk-routines: memmove: the link took $pico/libc.a(memmove-stub.c.o), not picolibc's release build (lib/release/libc.a)" \
  "check-bulk-routines: memmove in $tmp/small.elf is a 88-byte loop, not the optimized routine" \
  "check-bulk-routines: memset: the link took $pico/libc.a(memset-stub.c.o), not picolibc's release build (lib/release/libc.a)" \
  "check-bulk-routines: memset in $tmp/small.elf is a 28-byte loop, not the optimized routine"

# the right libraries, but one more loader object copies with gnu-efi's CopyMem
mkdir -p "$tmp/CMakeFiles/bootstrap.elf.dir"
printf '%s\n' '.text' '.global loader_copy' 'loader_copy:' '  b CopyMem' \
  > "$tmp/CMakeFiles/bootstrap.elf.dir/copy.S"
aarch64-linux-gnu-gcc -c "$tmp/CMakeFiles/bootstrap.elf.dir/copy.S" \
  -o "$tmp/CMakeFiles/bootstrap.elf.dir/copy.obj"
relink copymem "$tmp/CMakeFiles/bootstrap.elf.dir/copy.obj" -- -Wl,-u,loader_copy \
  -Wl,-u,memcpy -Wl,-u,memmove -Wl,-u,memset "$pico/release/libc.a" -Wl,--start-group \
  "$tmp/libefi-weak.a" /usr/lib/libgnuefi.a "$pico/release/libc.a" "$libgcc" -Wl,--end-group
expect copymem "check-bulk-routines: the loader calls <CopyMem> at ADDR"

echo "bulk_routines.check: ok"
