# Shared part of the zcu102 boot tests (sourced by tests/qemu/zcu102_*.sh): builds an image of
# the sample system in a private folder, takes the console lines and the hand-off that a boot of
# it must show from the whole-boot expectation model (zq_expect, tests/support/boot_model.h),
# boots it under the minimal UEFI environment and compares.
#
#   make_image MANIFEST [CMDLINE]   $image from a sample manifest (CMDLINE: the loader's)
#   expect [--el 2]                 $exp: the expected console; $work/handoff; stops=1 when the
#                                   boot ends at the reboot prompt
#   boot [run-qemu options]         boots $image (up to the reboot prompt when it stops)
#   check_transcript, check_kernel_ok, check_handoff, rest, bad   (see below)
# ZQ_KEEP=1 keeps the test's folder (image, console, expected lines) for a look afterwards.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sample=$(input ZQ_SAMPLE)
loader=$(input ZQ_LOADER_ZYNQMP)
zqimage=$(input ZQ_ZQIMAGE)
zq_expect=$(input ZQ_EXPECT)
fw_load=$((0x10000000))   # where zqfw loads the image (tests/firmware/README.md)
prompt=$'\e[1mKey press reboots...\e[m'
prompt_cr=$prompt$'\r'
build_line='  Build: #<number> <date>, <compiler>'

for f in "$loader" "$zqimage" "$zq_expect" "$(input ZQ_FIRMWARE)" "$sample/kernel.elf"; do
  [ -f "$f" ] || fail "$f not built (make loader host firmware sample)"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-$(basename "$0" .sh).XXXXXX")
[ -n "${ZQ_KEEP:-}" ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT
exp=$work/expected
hex() { printf '%x' "$1"; }

# make_image MANIFEST [CMDLINE]: $image from the sample manifest MANIFEST with the loader command
# line CMDLINE (none: the image tool's default)
make_image() {
  cp "$sample"/*.elf "$sample"/*.bin "$work/"
  { [ $# -lt 2 ] || printf 'cmdline %s\n' "$2"; cat "$sample/$1"; } > "$work/manifest"
  image=$work/image.efi
  "$zqimage" build --loader "$loader" -o "$image" "$work/manifest" > "$work/zqimage.log" 2>&1 \
    || { cat "$work/zqimage.log"; fail "zqimage build $1"; }
}

# module_info INDEX: m_kind, m_off (file offset of its data), m_size, m_name of a module of $image
module_info() {
  read -r _ m_kind m_off m_size m_name < <("$zq_expect" --modules "$image" | sed -n "$(($1 + 1))p")
  [ -n "$m_name" ] || fail "no module $1"
}

# expect [--el N]: the console that the model gives for $image, behind the firmware's greeting
# (up to the reboot prompt when the boot stops: stops=1), and its hand-off lines
expect() {
  { echo "EFI Zq::Bootstrap"
    "$zq_expect" --image-addr "$fw_load" "$@" --handoff "$work/handoff" "$image"; } > "$exp.model" \
    || fail "zq_expect"
  stops=0
  if grep -qxF "$prompt" "$exp.model"; then
    stops=1
    awk -v p="$prompt" '{ print } $0 == p { exit }' "$exp.model" > "$exp"
  else
    cp "$exp.model" "$exp"
  fi
}

# ---------------------------------------------------------------------------------------------
# Running and comparing

# boot [run-qemu options]: boots $image (when the boot stops: up to the end of the prompt's
# line); sets status, $work/raw (the console as received), $work/console (the same with its
# last line completed) and $work/text (without CRs)
boot() {
  local until=()
  [ "${stops:-0}" = 0 ] || until=(--until "$prompt_cr")
  set +e
  "$top/tools/run-qemu" zcu102 "$image" --timeout 60 "${until[@]}" "$@" > "$work/raw" 2> "$work/qemu.err"
  status=$?
  set -e
  cp "$work/raw" "$work/console"
  # a run ended by --until may stop right behind the line's CR: complete the line for comparing
  [ ! -s "$work/console" ] || [ "$(tail -c 1 "$work/console" | od -An -tx1 | tr -d ' ')" = 0a ] \
    || echo >> "$work/console"
  tr -d '\r' < "$work/console" > "$work/text"
}
show() { echo "--- console:"; cat "$work/text"; echo "--- stderr:"; cat "$work/qemu.err"; }
bad() { show >&2; fail "$@"; }

# compiler_version: the version of the compiler that built the loader, as the build line shows it
compiler_version() {
  local cxx dir
  dir=$(dirname "$loader")
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | sed -n 1p)
  [ -n "$cxx" ] || fail "no compiler recorded in $dir"
  "$cxx" -dumpfullversion
}

# check_transcript: the console starts with exactly the expected lines (the build line by its
# form "  Build: #N DATE, VERSION"), and every loader line ends in CR LF
check_transcript() {
  local n b ver
  n=$(wc -l < "$exp")
  head -n "$n" "$work/text" > "$work/actual" || true
  b=$(grep -nxF "$build_line" "$exp" | cut -d: -f1 || true)
  if [ -n "$b" ]; then
    ver=$(compiler_version)
    sed -n "${b}p" "$work/actual" | grep -qE "^  Build: #[0-9]+ [^,]+, ${ver//./\\.}\$" \
      || bad "build line: '$(sed -n "${b}p" "$work/actual")' is not '  Build: #N DATE, $ver'"
    sed -i "${b}s/.*/$build_line/" "$work/actual"
  fi
  diff -u "$exp" "$work/actual" > "$work/diff" || { show >&2; cat "$work/diff" >&2; fail "console lines differ"; }
  # raw lines 3.. (behind the firmware's greeting) end in exactly one CR
  head -n "$n" "$work/console" | sed -n '3,$p' | grep -nvE $'^[^\r]*\r$' > "$work/nocr" \
    && { cat -A "$work/nocr" >&2; fail "loader lines not ended by CR LF"; }
  return 0
}

# rest: the console lines behind the expected ones
rest() { tail -n +$(($(wc -l < "$exp") + 1)) "$work/text"; }

# check_kernel_ok: the kernel passed all its checks and the root task ended QEMU with 0
check_kernel_ok() {
  [ "$status" = 0 ] || bad "exit status $status, expected 0"
  rest > "$work/kernel"
  grep -qxF "verdict: ok (21 checks)" "$work/kernel" || bad "kernel verdict"
  [ "$(tail -n 2 "$work/kernel")" = $'roottask: running\nroottask: exiting with status 0' ] \
    || bad "root task did not end the boot"
}

# check_handoff: what the kernel reports about its hand-off (its "kernel: running at" line, the
# moved modules with their CRC-32 as "mbi[...]" lines) equals what the model expects
check_handoff() {
  [ -s "$work/handoff" ] || fail "model: no hand-off for a boot that reaches the kernel"
  grep -E '^(kernel: running at |mbi\[)' "$work/text" > "$work/handoff.actual" || true
  diff -u "$work/handoff" "$work/handoff.actual" || bad "hand-off lines differ"
}
