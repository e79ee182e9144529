# Helpers for the QEMU boot tests. Their inputs come from the environment that the build gives
# them (cmake/host.cmake: ZQ_TEST_ENVIRONMENT); tools/run-qemu is taken from this source tree.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run_qemu() { "$top/tools/run-qemu" "$@"; }
# console text without terminal escapes and carriage returns
plain() { sed 's/\x1b\[[0-9;]*[A-Za-z]//g; s/\r//g' "$1"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# input VAR: the value of the environment variable VAR (set by the build for its tests)
input() { [ -n "${!1:-}" ] || fail "$1 is not set (run the test through ctest)"; echo "${!1}"; }
# expect_order FILE LINE...: every LINE occurs, in this order, as a whole line
expect_order() {
  local f=$1; shift
  awk -v n=$# 'BEGIN { for (i = 1; i < ARGC; i++) want[i] = ARGV[i]; ARGC = 1; k = 1 }
       { if (k <= n && $0 == want[k]) k++ } END { if (k <= n) { print "missing: " want[k]; exit 1 } }' \
    "$@" < "$f" || return 1
}
# le FILE OFFSET WIDTH: the little-endian integer of WIDTH (1, 2, 4, 8) bytes at byte OFFSET of
# FILE, in decimal (8-byte values signed, so that bash arithmetic wraps as the loader does)
le() {
  local t=u$3; [ "$3" = 8 ] && t=d8
  od -An -v -j "$2" -N "$3" -t "$t" --endian=little "$1" | tr -d ' \n'
}
# crc32 FILE: zlib's CRC-32 of FILE as 8 lowercase hexadecimal digits (gzip's trailer carries it,
# little-endian, in front of the input size)
crc32() { gzip -1 -c < "$1" | tail -c 8 | od -An -N4 -tx4 --endian=little | tr -d ' \n'; }
# put_le FILE OFFSET WIDTH VALUE: writes VALUE little-endian into WIDTH bytes at OFFSET of FILE
put_le() {
  local i bytes=
  for ((i = 0; i < $3; i++)); do bytes+=$(printf '\\x%02x' $((($4 >> (8 * i)) & 0xff))); done
  printf "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# set_load_align FILE VALUE: p_align of every loadable segment (PT_LOAD) of the ELF file FILE
set_load_align() {
  local phoff phent phnum j p
  phoff=$(le "$1" 32 8); phent=$(le "$1" 54 2); phnum=$(le "$1" 56 2)
  for ((j = 0; j < phnum; j++)); do
    p=$((phoff + j * phent))
    [ "$(le "$1" $p 4)" = 1 ] && put_le "$1" $((p + 48)) 8 "$2"
  done
  return 0
}
# pack_and_boot DIR MACHINE BOARD LOADER MANIFEST [run-qemu options]: packs MANIFEST behind
# LOADER into DIR/image.efi and boots it on MACHINE (timeout 150 s unless given); sets status
# (QEMU's) and writes DIR/txt (the console without CRs and escapes); show_boot prints it
pack_and_boot() {
  local dir=$1 machine=$2 board=$3 loader=$4 manifest=$5
  shift 5
  "$(input ZQ_ZQIMAGE)" build --board "$board" --loader "$loader" -o "$dir/image.efi" "$manifest" \
    > "$dir/zqimage.log" 2>&1 || { cat "$dir/zqimage.log"; fail "zqimage build $manifest"; }
  status=0
  run_qemu "$machine" "$dir/image.efi" --timeout 150 "$@" > "$dir/log" 2>&1 || status=$?
  plain "$dir/log" > "$dir/txt"
  boot_txt=$dir/txt
}
show_boot() { cat "$boot_txt" >&2; }
# same_as_boot TEXT SKIP OUT JSON: the console of `zqimage check` (OUT) is that of the boot (TEXT,
# without CRs, behind its first SKIP lines: the firmware's greeting) line for line, the build
# lines by their form; when the sample kernel reports its hand-off in TEXT, the check's JSON
# (JSON) has the same memory descriptors and module ranges
same_as_boot() {
  local n
  n=$(wc -l < "$3")
  tail -n +$(($2 + 1)) "$1" | head -n "$n" | sed -E 's/^  Build: #.*/  Build:/' > "$3.boot"
  sed -E 's/^  Build: #.*/  Build:/' "$3" | diff -u "$3.boot" - >&2 \
    || { echo "zqimage check: console differs from the boot's" >&2; return 1; }
  grep -q '^kernel: running at ' "$1" || return 0
  python3 "$top/tests/qemu/boot_check.py" handoff "$4" > "$3.handoff"
  grep -E '^(mem|mbi)\[' "$1" | sed -E 's/^(mbi\[[0-9]+\] [0-9a-f]+-[0-9a-f]+) .*/\1/' > "$3.kernel"
  diff -u "$3.kernel" "$3.handoff" >&2 || { echo "zqimage check: JSON hand-off differs from the kernel's report" >&2; return 1; }
}
# same_stop_as_boot RAW ERR IMAGE MESSAGE [CHECK-OPTIONS...]: a boot of IMAGE that stopped at the
# reboot prompt (RAW its console as run-qemu copied it, ERR run-qemu's standard error, which names
# the stop; the two may be one file) shows MESSAGE (lines separated by "\n", '#' standing for a
# hexadecimal number), and `zqimage check CHECK-OPTIONS IMAGE` exits 1, prints what the loader
# wrote on its UART behind the firmware's greeting byte for byte (CR LF as LF, the banner's build
# line by its form), names the stop that run-qemu names (MESSAGE's last lines) on standard error
# and in its JSON, whose console is its output. Files beside RAW: boot, check*.
same_stop_as_boot() {
  local raw=$1 err=$2 image=$3 message=$4 d st=0
  shift 4
  d=$(dirname "$raw")
  # the loader's UART behind the greeting it prints through the firmware ("EFI Zq::Bootstrap\n\r",
  # which the firmware ends with CR LF CR), CR LF as LF, up to the end of the prompt's line
  python3 "$top/tests/qemu/boot_check.py" loader-uart "$raw" > "$d/boot" \
    || { echo "no firmware greeting or no reboot prompt" >&2; return 1; }
  "$(input ZQ_ZQIMAGE)" check "$@" --json "$d/check.json" "$image" > "$d/check" 2> "$d/check.err" || st=$?
  [ "$st" = 1 ] || { cat "$d/check.err" >&2; echo "zqimage check: exit status $st, not 1" >&2; return 1; }
  python3 "$top/tests/qemu/boot_check.py" same-stop "$message" "$d/boot" "$d/check.err" \
    "zqimage: $image: the boot stops: " "$err" "$d/check.json" "$d/check" \
    || { cat "$d/check.err" >&2; echo "not the stop '$message'" >&2; return 1; }
  build_form() { sed -E 's/^  Build: #[0-9]+ [^,]+, [0-9.]+$/  Build: #N DATE, VERSION/' "$1"; }
  cmp -s <(build_form "$d/boot") <(build_form "$d/check") && return 0
  diff -u --label boot --label check <(build_form "$d/boot") <(build_form "$d/check") >&2
  echo "zqimage check's console differs from the boot's" >&2
  return 1
}
