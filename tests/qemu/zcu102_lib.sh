# Shared part of the zcu102 boot tests (sourced by tests/qemu/zcu102_*.sh): builds an image of
# the sample system in a private folder, takes the console lines and the hand-off that a boot of
# it must show from the whole-boot expectation model (zq_expect, tests/support/boot_model.h),
# boots it and compares.
#
# The firmware is $ZQ_ZCU102_FIRMWARE: "zqfw" (the default), the minimal UEFI environment, which
# loads the image at 0x1000_0000 and keeps all its own memory above the RAM the loader scans; or
# "uboot", stock U-Boot ($ZQ_UBOOT, `run-qemu zcu102-uboot`), which lives at the top of the low
# 2 GiB and loads the image just below itself. Under U-Boot the place of the image and the
# firmware's regions come from the boot's console, and `boot` asks the model again with them:
# the image from the first module move line, the firmware's regions
# from the final region dump ("efi_*" names; checked for being sound: inside the low 2 GiB, off
# the loader, U-Boot's own memory at the top among them; listed in the work folder's "layout").
# The console is compared from the loader's greeting on (U-Boot's part: the work folder's
# "firmware"); U-Boot's console adds "No RSDP found in EFI system table" behind the greeting.
#
#   make_image MANIFEST [CMDLINE]   $image from a sample manifest (CMDLINE: the loader's)
#   expect [--el 2]                 $exp: the expected console; $work/handoff; stops=1 when the
#                                   boot ends at the reboot prompt
#   boot [run-qemu options]         boots $image (up to the reboot prompt when it stops)
#   check_transcript, check_kernel_ok, check_handoff, rest, bad   (see below; check_transcript
#                                   also compares `zqimage check` of the image with the boot)
# ZQ_KEEP=1 keeps the test's folder (image, console, expected lines) for a look afterwards.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sample=$(input ZQ_SAMPLE)
loader=$(input ZQ_LOADER_ZYNQMP)
zqimage=$(input ZQ_ZQIMAGE)
zq_expect=$(input ZQ_EXPECT)
firmware=${ZQ_ZCU102_FIRMWARE:-zqfw}
case $firmware in
  zqfw) machine=zcu102 fw_file=$(input ZQ_FIRMWARE) ;;
  uboot) machine=zcu102-uboot fw_file=$(input ZQ_UBOOT)/u-boot.elf ;;
  *) fail "unknown firmware '$firmware' (zqfw, uboot)" ;;
esac
fw_load=$((0x10000000))   # where zqfw loads the image (tests/firmware/README.md)
prompt=$'\e[1mKey press reboots...\e[m'
prompt_cr=$prompt$'\r'
build_line='  Build: #<number> <date>, <compiler>'

for f in "$loader" "$zqimage" "$zq_expect" "$fw_file" "$sample/kernel.elf"; do
  [ -f "$f" ] || fail "$f not built (make loader host firmware sample uboot)"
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

# greeting: what the firmware console shows before the loader's own lines
greeting() {
  echo "EFI Zq::Bootstrap"
  [ "$firmware" != uboot ] || echo "No RSDP found in EFI system table"
}

# expect [--el N]: the console that the model gives for $image, behind the firmware's greeting
# (up to the reboot prompt when the boot stops: stops=1), and its hand-off lines
expect_args=()
expect() {
  expect_args=("$@")
  local fw=()
  [ ! -f "$work/firmware-regions" ] || fw=(--firmware "$work/firmware-regions")
  { greeting
    "$zq_expect" --image-addr "$fw_load" "${fw[@]}" "$@" --handoff "$work/handoff" "$image"; } \
    > "$exp.model" || fail "zq_expect"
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
  "$top/tools/run-qemu" "$machine" "$image" --timeout 60 "${until[@]}" "$@" > "$work/raw" 2> "$work/qemu.err"
  status=$?
  set -e
  if [ "$firmware" = uboot ]; then
    # U-Boot's part of the console, then the loader's from its greeting on; the model asked
    # again with the image's place and the firmware's regions that the console shows
    mv "$work/raw" "$work/firmware"
    sed -n '/^EFI Zq::Bootstrap/,$p' "$work/firmware" > "$work/raw"
    [ -s "$work/raw" ] || { cat "$work/firmware" >&2; fail "U-Boot did not start the image"; }
    # (a loader that prints nothing on its UART, "-noserial", shows nothing to learn from)
    if [ "$(tr -d '\r' < "$work/raw" | wc -l)" -gt "$(greeting | wc -l)" ]; then
      uboot_layout
      expect "${expect_args[@]}"
    fi
  fi
  cp "$work/raw" "$work/console"
  # a run ended by --until may stop right behind the line's CR: complete the line for comparing
  [ ! -s "$work/console" ] || [ "$(tail -c 1 "$work/console" | od -An -tx1 | tr -d ' ')" = 0a ] \
    || echo >> "$work/console"
  tr -d '\r' < "$work/console" > "$work/text"
}
# uboot_layout: where U-Boot put the image ($fw_load) and the firmware's regions
# ($work/firmware-regions, for zq_expect --firmware), from the console
uboot_layout() {
  local t n b e k nm top=0 mods
  t=$(tr -d '\r' < "$work/raw")
  mods=$("$zq_expect" --modules "$image")
  n=$(sed -n 's/^  moving module \([0-9]*\) { \([0-9a-f]*\)-.*/\1 \2/p' <<< "$t" | sed -n 1p)
  if [ -n "$n" ]; then
    fw_load=$((0x${n#* } - $(awk -v i=$((10#${n% *})) '$1 == i { print $3 }' <<< "$mods")))
  elif grep -qxF "$prompt" <<< "$t"; then
    # no line names the place (a boot that stops before the module move): the loader's lines
    # of such a boot are the same for any place of the image above 1 GiB, where U-Boot puts it
    fw_load=$((0x40000000))
  else
    fail "no module move line tells where U-Boot put the image"
  fi
  ((fw_load % 4096 == 0)) || fail "image at $(hex "$fw_load"), not page aligned"
  : > "$work/firmware-regions"
  while read -r b e k nm; do
    b=$((0x$b)) e=$((0x$e))
    ((e < 0x80000000)) || fail "firmware region $(hex "$b") outside the low 2 GiB"
    ((e < fw_load || b > fw_load + $(stat -c %s "$image"))) || fail "firmware region $(hex "$b") over the image"
    ((e == 0x7fffffff)) && top=1
    printf '%x %x %s %d .%s\n' "$b" "$e" "$k" \
      "$(case $nm in efi_boot) echo 0 ;; efi_runtime) echo 1 ;; efi_acpi) echo 2 ;; efi_mmio) echo 3 ;; *) echo 4 ;; esac)" \
      "$nm" >> "$work/firmware-regions"
  done < <(sed -n 's/^    \[ *\([0-9a-f]*\), *\([0-9a-f]*\)\] {[ 0-9a-f]*} \(Boot\|Arch\)   \(efi_[a-z]*\)$/\1 \2 \3 \4/p' <<< "$t")
  # a boot that got to the final region dump shows U-Boot's own memory at the top among them
  ! grep -qxF "Regions of list 'regions'" <<< "$t" || ((top)) \
    || bad "no firmware region at the top of the low 2 GiB in the region dump"
  { echo "image at $(hex "$fw_load")"; sed 's/^/firmware region /' "$work/firmware-regions"; } > "$work/layout"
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
  # raw lines behind the firmware's greeting (and the blank line) end in exactly one CR
  head -n "$n" "$work/console" | sed -n "$(($(greeting | wc -l) + 2)),\$p" \
    | grep -nvE $'^[^\r]*\r$' > "$work/nocr" \
    && { cat -A "$work/nocr" >&2; fail "loader lines not ended by CR LF"; }
  check_zqimage_check
  return 0
}

# check_zqimage_check: `zqimage check` of $image (with the exception level, the image's place
# and, under U-Boot, the firmware's regions of this boot) prints the loader's console of the
# boot line for line, behind the firmware's greeting (the build lines by their form); its
# verdict is the boot's; with a kernel, its JSON hand-off is what the kernel reports
check_zqimage_check() {
  local map=$work/check.map st=0 n
  echo "image at 0x$(hex "$fw_load")" > "$map"
  if [ -s "$work/firmware-regions" ]; then
    while read -r b e _ sub _; do
      printf '%s 0x%s 0x%x\n' "$(case $sub in 0) echo boot-data ;; 1) echo runtime-data ;; 2) echo acpi-reclaim ;; 3) echo mmio ;; *) echo reserved ;; esac)" \
        "$b" $((0x$e - 0x$b + 1)) >> "$map"
    done < "$work/firmware-regions"
  else
    echo "conventional 0 0x80000000" >> "$map"
  fi
  "$zqimage" check "${expect_args[@]}" --memory-map "$map" --json "$work/check.json" "$image" \
    > "$work/check.out" 2> "$work/check.err" || st=$?
  [ "$st" = "$stops" ] || { cat "$work/check.err" >&2; bad "zqimage check: exit status $st, the boot stops: $stops"; }
  [ "$stops" = 1 ] || [ ! -s "$work/check.out" ] || tail -n 1 "$work/check.out" | grep -q '^  Starting kernel ' \
    || bad "zqimage check: no kernel start"
  same_as_boot "$work/text" "$(greeting | wc -l)" "$work/check.out" "$work/check.json" || bad "zqimage check"
}

# rest: the console lines behind the expected ones
rest() { tail -n +$(($(wc -l < "$exp") + 1)) "$work/text"; }

# check_kernel_ok: the kernel passed all its checks and the root task ended QEMU with 0
check_kernel_ok() {
  [ "$status" = 0 ] || bad "exit status $status, expected 0"
  rest > "$work/kernel"
  grep -qxF "verdict: ok (22 checks)" "$work/kernel" || bad "kernel verdict"
  [ "$(tail -n 2 "$work/kernel")" = $'roottask: running\nroottask: exiting with status 0' ] \
    || bad "root task did not end the boot"
}

# check_preset_samples VALUE: the kernel's samples of free RAM ("preset sample A: 0xNN" behind
# its "preset: mixed" line) hold VALUE wherever they lie outside the firmware's regions, and
# there are at least 8 of those
check_preset_samples() {
  local a v b e n=0 fw
  grep -q '^preset: mixed ' "$work/text" || bad "no mixed preset report (U-Boot's memory unfilled)"
  while read -r a v; do
    fw=0
    while read -r b e _; do ((0x$b <= 0x$a && 0x$a <= 0x$e)) && fw=1; done < "$work/firmware-regions"
    ((fw)) && continue
    ((v == $1)) || bad "free RAM at $a holds $v, not $(printf '0x%02x' "$1")"
    n=$((n + 1))
  done < <(sed -n 's/^preset sample \([0-9a-f]*\): \(0x[0-9a-f]*\)$/\1 \2/p' "$work/text")
  ((n >= 8)) || bad "only $n samples of free RAM outside the firmware's regions"
}

# check_handoff: what the kernel reports about its hand-off (its "kernel: running at" line, the
# moved modules with their CRC-32 as "mbi[...]" lines) equals what the model expects
check_handoff() {
  [ -s "$work/handoff" ] || fail "model: no hand-off for a boot that reaches the kernel"
  grep -E '^(kernel: running at |mbi\[)' "$work/text" > "$work/handoff.actual" || true
  diff -u "$work/handoff" "$work/handoff.actual" || bad "hand-off lines differ"
}
