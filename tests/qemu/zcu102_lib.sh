# Shared part of the zcu102 boot tests (sourced by tests/qemu/zcu102_*.sh): builds an image of the sample system in a private folder, boots it under the
# minimal UEFI environment, and writes the console lines the loader must print for that image.
#
# The expected lines are derived from the image itself (module directory, ELF program headers)
# and from the board: the firmware loads the image at 0x1000_0000, QEMU's xlnx-zcu102 has 2 GiB
# of DDR from address 0. Where an address depends on a search (free RAM for the module record,
# the module area, a relocated kernel), the search is repeated here over the same memory picture.
# ZQ_KEEP=1 keeps the test's folder (image, console, expected lines) for a look afterwards.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sample=$(input ZQ_SAMPLE)
loader=$(input ZQ_LOADER_ZYNQMP)
zqimage=$(input ZQ_ZQIMAGE)
fw_load=$((0x10000000))   # where zqfw loads the image (tests/firmware/README.md)
ddr_size=$((0x80000000))  # the DDR at 0 of QEMU's xlnx-zcu102
mod_addr=$((0x1100000))   # the loader's default module address
prompt=$'\e[1mKey press reboots...\e[m'

for f in "$loader" "$zqimage" "$(input ZQ_FIRMWARE)" "$sample/kernel.elf"; do
  [ -f "$f" ] || fail "$f not built (make loader host firmware sample)"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-$(basename "$0" .sh).XXXXXX")
[ -n "${ZQ_KEEP:-}" ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT
exp=$work/expected
: > "$exp"

say() { printf '%s\n' "$@" >> "$exp"; }
sayf() { local f=$1; shift; printf "$f" "$@" >> "$exp"; }
hex() { printf '%x' "$1"; }
up() { echo $(( ($1 + $2 - 1) / $2 * $2 )); }   # round up to a multiple

# ---------------------------------------------------------------------------------------------
# Image

# make_image MANIFEST [CMDLINE]: $image from the sample manifest MANIFEST with the loader command
# line CMDLINE (none: the image tool's default), then reads its layout (read_image)
make_image() {
  cp "$sample"/*.elf "$sample"/*.bin "$work/"
  { [ $# -lt 2 ] || printf 'cmdline %s\n' "$2"; cat "$sample/$1"; } > "$work/manifest"
  image=$work/image.efi
  "$zqimage" build --loader "$loader" -o "$image" "$work/manifest" > "$work/zqimage.log" 2>&1 \
    || { cat "$work/zqimage.log"; fail "zqimage build $1"; }
  read_image "$image"
}

# read_image IMAGE: the module directory. Sets nmods, loader_end, modinfo_begin/modinfo_end
# (the ".modinfo" region, up to the NUL of the highest directory string), image_end, and per
# module m_kind, m_off (file offset of its data), m_start (address as loaded), m_size, m_name,
# m_cmd.
read_image() {
  local f=$1 info pe nsec sec i rec hdr mods_ofs ofs s str end
  # zqfw places each section at its file offset's distance from the image start only when the
  # image is flat, which the loader's link map makes it; offsets below are file = image offsets
  pe=$(le "$f" 60 4); nsec=$(le "$f" $((pe + 6)) 2)
  sec=$((pe + 24 + $(le "$f" $((pe + 20)) 2)))
  for ((i = 0; i < nsec; i++, sec += 40)); do
    [ "$(le "$f" $((sec + 12)) 4)" = "$(le "$f" $((sec + 20)) 4)" ] || fail "image is not flat"
  done
  info=$(LC_ALL=C grep -obUaF '<< Vesk Bootstrap Image Info >>' "$f" | sed -n '1s/:.*//p')
  [ -n "$info" ] || fail "no image info block in $f"
  [ "$(le "$f" $((info + 0x30)) 8)" = 0 ] || fail "image info block is not image-relative"
  loader_end=$(le "$f" $((info + 0x38)) 8)
  hdr=$(le "$f" $((info + 0x50)) 8)
  nmods=$(le "$f" $((hdr + 0x20)) 4)
  mods_ofs=$(le "$f" $((hdr + 0x30)) 8)
  ofs=$((hdr + $(le "$f" $((hdr + 0x28)) 8)))
  s=$(cstr "$f" $ofs); end=$((ofs + ${#s}))
  m_kind=() m_off=() m_start=() m_size=() m_name=() m_cmd=()
  for ((i = 0; i < nmods; i++)); do
    rec=$((hdr + mods_ofs + 96 * i))
    m_kind[i]=$(( $(le "$f" $((rec + 0x20)) 8) & 7 ))
    m_off[i]=$((rec + $(le "$f" $((rec + 0x28)) 8)))
    m_start[i]=$((fw_load + m_off[i]))
    m_size[i]=$(le "$f" $((rec + 0x30)) 4)
    for s in 0x38 0x40 0x48 0x50; do   # name, command line, the two digests
      ofs=$((rec + $(le "$f" $((rec + s)) 8)))
      str=$(cstr "$f" $ofs)
      ((ofs + ${#str} > end)) && end=$((ofs + ${#str}))
      case $s in 0x38) m_name[i]=$str ;; 0x40) m_cmd[i]=$str ;; esac
    done
  done
  modinfo_begin=$((fw_load + hdr)) modinfo_end=$((fw_load + end))
  image_end=$((fw_load + loader_end))
  for ((i = 0; i < nmods; i++)); do
    ((m_start[i] + m_size[i] > image_end)) && image_end=$((m_start[i] + m_size[i]))
  done
  return 0
}

# first_of KIND: index of the first module of that kind, or -1 (the sample modules carry no
# "nodes" attribute, so each serves node 0)
first_of() {
  local i
  for ((i = 0; i < nmods; i++)); do [ "${m_kind[i]}" = "$1" ] && { echo $i; return; }; done
  echo -1
}

# read_elf INDEX: program headers of the module's ELF file. Sets elf_entry, elf_load (one
# "PADDR MEMSZ ALIGN" per loadable segment with p_memsz > 0), elf_dyn (1 with a dynamic
# section), elf_kip and elf_opt (p_paddr of the first segment of type 0x10 / 0x11, or empty).
read_elf() {
  local f=$image b=${m_off[$1]} phoff phent phnum j p type memsz
  elf_entry=$(le "$f" $((b + 0x18)) 8)
  phoff=$(le "$f" $((b + 0x20)) 8); phent=$(le "$f" $((b + 0x36)) 2); phnum=$(le "$f" $((b + 0x38)) 2)
  elf_load=() elf_dyn=0 elf_kip="" elf_opt=""
  for ((j = 0; j < phnum; j++)); do
    p=$((b + phoff + j * phent))
    type=$(le "$f" $p 4); memsz=$(le "$f" $((p + 40)) 8)
    case $type in
      1) ((memsz > 0)) && elf_load+=("$(le "$f" $((p + 24)) 8) $memsz $(le "$f" $((p + 48)) 8)") ;;
      2) ((memsz > 0)) && elf_dyn=1 ;;
      16) [ -n "$elf_kip" ] || elf_kip=$(le "$f" $((p + 24)) 8) ;;
      17) [ -n "$elf_opt" ] || elf_opt=$(le "$f" $((p + 24)) 8) ;;
    esac
  done
  return 0
}

# ---------------------------------------------------------------------------------------------
# Memory picture: the RAM list (ram_b, ram_e) and the occupied regions (reg_b, reg_e, reg_t the
# type's print name, reg_n the printed name, reg_m 1 for ".Module" regions)

ram_b=() ram_e=() ram_limit=-1 ram_total=0
reg_b=() reg_e=() reg_t=() reg_n=() reg_m=()

occupy() { # BEGIN END TYPE NAME [MODULE]
  reg_b+=("$1"); reg_e+=("$2"); reg_t+=("$3"); reg_n+=("$4"); reg_m+=("${5:-0}")
}
release() { # INDEX: remove one region
  unset 'reg_b[$1]' 'reg_e[$1]' 'reg_t[$1]' 'reg_n[$1]' 'reg_m[$1]'
  reg_b=("${reg_b[@]}"); reg_e=("${reg_e[@]}"); reg_t=("${reg_t[@]}")
  reg_n=("${reg_n[@]}"); reg_m=("${reg_m[@]}")
}
# carve BEGIN END: cut the range out of the region that contains it; status 1 when none does
carve() {
  local i b=$1 e=$2
  for i in "${!reg_b[@]}"; do
    ((reg_b[i] <= b && reg_e[i] >= e)) || continue
    if ((reg_b[i] == b && reg_e[i] == e)); then release "$i"
    elif ((reg_b[i] == b)); then reg_b[i]=$((e + 1))
    elif ((reg_e[i] == e)); then reg_e[i]=$((b - 1))
    else occupy $((e + 1)) "${reg_e[i]}" "${reg_t[i]}" "${reg_n[i]}" "${reg_m[i]}"
         reg_e[i]=$((b - 1))
    fi
    return 0
  done
  return 1
}
# sorted: indices of the regions in ascending order of begin
sorted() { local i; for i in "${!reg_b[@]}"; do echo "${reg_b[i]} $i"; done | sort -n | cut -d' ' -f2; }

# find_free_ram SIZE MIN ALIGN_BITS: lowest free aligned block of SIZE bytes at or above MIN
find_free_ram() {
  local size=$1 lo=$(($2 > 8 ? $2 : 8)) step=$((1 << $3)) r c b e i hit
  for r in "${!ram_b[@]}"; do
    ((lo >= ram_e[r])) && continue
    ((lo < ram_b[r])) && lo=${ram_b[r]}
    c=$lo
    while :; do
      b=$(( (c + step - 1) / step * step )); e=$((b + size - 1))
      ((e > ram_e[r])) && break
      hit=""
      for i in "${!reg_b[@]}"; do ((reg_e[i] >= b && e >= reg_b[i])) && { hit=$i; break; }; done
      [ -z "$hit" ] && { echo "$b"; return; }
      c=$((reg_e[hit] + 1))
    done
  done
  echo 0
}

# pname NAME: a region's name as printed (no leading dot; else its first word, at most the last 56
# characters)
pname() {
  local n=$1
  if [ "${n:0:1}" = . ]; then echo "${n:1}"; return; fi
  n=${n%% *}; ((${#n} <= 56)) || n=${n: -56}; echo "$n"
}
range() { printf '  [%9x, %9x] {%9x}' "$1" "$2" $(($2 - $1 + 1)); }

# ---------------------------------------------------------------------------------------------
# Expected console lines, in boot order

exp_greeting() { say "EFI Zq::Bootstrap"; }
exp_wait() { say "" "Zq Bootstrapper is waiting for key input to continue..." "    ...going on."; }
exp_banner() { say "" "Zq Bootstrapper" "@BUILD@"; }

# exp_ram_scan: the board's RAM size scan over the DDR (no wrap-around below 2 GiB)
exp_ram_scan() {
  local l s=$((0x100000))
  l=$(up "$image_end" $((0x100000))); ((l > 0x80000000)) && l=$((0x80000000))
  while ((s < l)); do s=$((s * 2)); done
  sayf '  Scanning up to %d MB RAM, starting at offset %dMB\n' 2048 $((s >> 20))
  sayf '  Memory size is %dMB%s (%08x - %08x)\n' $((ddr_size >> 20)) "" 0 $((ddr_size - 1))
  ram_add 0 $((ddr_size - 1))
}
# ram_max MIB: the size limit of "-maxmem="
ram_max() { ram_limit=$(($1 << 20)); }
# ram_add BEGIN END: a RAM region given to the RAM list, with the limiting messages
ram_add() {
  local b=$1 e=$2 n
  if ((ram_limit >= 0)); then
    if ((ram_total >= ram_limit)); then
      sayf "  Dropping 'RAM' region %s due to %d MB size limit\n" "$(range "$b" "$e")" $((ram_limit >> 20))
      return
    elif ((ram_limit < ram_total + e - b + 1)); then
      n=$((b + ram_limit - ram_total - 1))
      sayf "  Limiting 'RAM' region %s to %s due to %d MB size limit\n" "$(range "$b" "$e")" \
        "$(range "$b" "$n")" $((ram_limit >> 20))
      e=$n
    fi
  fi
  ram_b+=("$b"); ram_e+=("$e"); ram_total=$((ram_total + e - b + 1))
}
exp_ram_report() {
  local r t=0
  for r in "${!ram_b[@]}"; do
    sayf '  RAM: %016x - %016x: %dkB\n' "${ram_b[r]}" "${ram_e[r]}" $(((ram_e[r] - ram_b[r] + 1) >> 10))
    t=$((t + ram_e[r] - ram_b[r] + 1))
  done
  sayf '  Total RAM: %dMB\n' $((t / 1048576))
  # the loader's own image, the directory and the stored modules
  occupy "$fw_load" $((fw_load + loader_end - 1)) "Boot  " bootstrap
  occupy "$modinfo_begin" "$modinfo_end" "Boot  " modinfo
  for ((r = 0; r < nmods; r++)); do
    occupy "${m_start[r]}" $((m_start[r] + m_size[r] - 1)) "Boot  " Module 1
  done
}

in_ram() { local r; for r in "${!ram_b[@]}"; do ((ram_b[r] <= $1 && ram_e[r] >= $2)) && return 0; done; return 1; }
conflict() {
  local i; for i in "${!reg_b[@]}"; do
    ((reg_m[i] == 0 && reg_e[i] >= $1 && $2 >= reg_b[i])) && return 0; done; return 1
}
# exp_scan INDEX TYPE MIN_ALIGN: scan_elf; sets s_off[INDEX] and reserves the load area
s_off=()
exp_scan() {
  local i=$1 seg p m a lo=-1 hi=0 al=1 need=0 base off=0 bits
  say "  Scanning ${m_name[i]}"
  read_elf "$i"
  for seg in "${elf_load[@]}"; do
    read -r p m a <<< "$seg"
    ((lo < 0 || p < lo)) && lo=$p
    ((p + m - 1 > hi)) && hi=$((p + m - 1))
    ((a > al)) && al=$a
    { in_ram "$p" $((p + m - 1)) && ! conflict "$p" $((p + m - 1)); } || need=1
  done
  if ((need && elf_dyn && lo < hi)); then
    ((al < $3)) && al=$((0x200000))
    base=$((lo / al * al))
    bits=0; while (((1 << bits) < al)); do bits=$((bits + 1)); done
    a=$(find_free_ram $((hi + 1 - base)) 0 "$bits")
    ((a != 0)) || fail "model: no room to relocate ${m_name[i]}"
    off=$((a - base))
  fi
  s_off[i]=$off
  for seg in "${elf_load[@]}"; do
    read -r p m a <<< "$seg"
    conflict $((p + off)) $((p + off + m - 1)) && fail "model: ${m_name[i]} collides"
    occupy $((p + off)) $((p + off + m - 1)) "$2" "$(pname "${m_name[i]}")"
  done
}

# exp_scans: the kernel, then the node's pager and root task
exp_scans() {
  kern=$(first_of 1) pgr=$(first_of 2) root=$(first_of 3)
  exp_scan "$kern" "Kern  " $((0x200000))
  ((pgr < 0)) || exp_scan "$pgr" Mempgr 0
  ((root < 0)) || exp_scan "$root" "Root  " 0
}

# exp_mbi_and_moves: construct_mbi: the record's block, then the module move. Sets mbi, mods_area,
# m_dest per module and mbi_order (module indices in record order).
m_dest=() mbi_order=()
exp_mbi_and_moves() {
  local i k j size=$((48 + 32 * nmods)) total=0 order d
  for ((i = 0; i < nmods; i++)); do size=$((size + $(up $((${#m_cmd[i]} + 1)) 8))); done
  size=$(up $size 4096)
  mbi=$(find_free_ram $size 0 12)
  ((mbi != 0)) || fail "model: no room for the module record"
  occupy "$mbi" $((mbi + size - 1)) "Root  " mbi_rt
  for ((i = ${#reg_b[@]} - 1; i >= 0; i--)); do ((reg_m[i])) && release "$i"; done
  sayf '  Moving up to %d modules behind %x\n' "$nmods" "$mod_addr"
  for ((i = 0; i < nmods; i++)); do total=$((total + $(up "${m_size[i]}" 4096))); done
  mods_area=$(find_free_ram $total "$mod_addr" 12)
  ((mods_area != 0)) || fail "model: no room for the modules"
  # ascending by start, equal starts in index order
  order=($(for ((i = 0; i < nmods; i++)); do echo "${m_start[i]} $i"; done | sort -s -n -k1,1 | cut -d' ' -f2))
  d=$mods_area
  for i in "${order[@]}"; do m_dest[i]=$d; d=$((d + $(up "${m_size[i]}" 4096))); done
  for ((j = 0; j < nmods; j++)); do ((m_dest[order[j]] >= m_start[order[j]])) || break; done
  for ((k = j - 1; k >= 0; k--)); do move_line "${order[k]}"; done
  for ((k = j; k < nmods; k++)); do move_line "${order[k]}"; done
  # the moved modules form one region (their slots are contiguous)
  i=${order[nmods - 1]}
  occupy "$mods_area" $((m_dest[i] + m_size[i] - 1)) "Root  " Module 1
  mbi_order=()
  for ((i = 0; i < nmods; i++)); do ((m_kind[i] >= 1 && m_kind[i] <= 3)) && mbi_order+=("$i"); done
  for ((i = 0; i < nmods; i++)); do ((m_kind[i] >= 1 && m_kind[i] <= 3)) || mbi_order+=("$i"); done
  return 0
}
move_line() {
  local i=$1 s=${m_start[$1]} d=${m_dest[$1]} n=${m_size[$1]}
  ((s == d)) || sayf '  moving module %02d { %x-%x } -> { %x-%x } [%d]\n' "$i" "$s" $((s + n - 1)) "$d" $((d + n - 1)) "$n"
}

# exp_load INDEX TAG: load_module (TAG stands for a module without a name); sets l_entry
exp_load() {
  local i=$1 off=${s_off[$1]} s=${m_dest[$1]} n=${m_size[$1]} name=${m_name[$1]%% *}
  [ -n "$name" ] || name=$2
  ((${#name} <= 56)) || name=${name: -56}
  if ((off == 0)); then say "  Loading $name"
  elif ((off > 0)); then sayf '  Loading %s (offset +0x%x)\n' "$name" "$off"
  else sayf '  Loading %s (offset -0x%x)\n' "$name" $((-off)); fi
  read_elf "$i"
  l_entry=$((elf_entry + off))
  carve "$s" $(($(up $((s + n)) 4096) - 1)) || carve "$s" $((s + n - 1)) || true
}

# exp_kernel: loads the kernel and finds its KIP; sets kernel_entry
exp_kernel() {
  exp_load "$kern" "[KERNEL]"; kernel_entry=$l_entry
  read_elf "$kern"
  [ -n "$elf_kip" ] || fail "model: the kernel has no KIP segment"
  sayf '  found node 0 kernel info page (via ELF) at 0x%x\n' $((elf_kip + s_off[kern]))
}

# exp_node: pager and root task of node 0, the options record, init_kip
exp_node() {
  local pe=0 re=0
  if ((pgr < 0)); then say "  WARNING: No mempgr module for node 0 -- setup might not boot!"
  else exp_load "$pgr" "[MEMPGR]"; pe=$l_entry; fi
  if ((root < 0)); then say "  WARNING: No roottask module for node 0 -- setup might not boot!"
  else exp_load "$root" "[ROOTTASK]"; re=$l_entry; fi
  read_elf "$kern"
  [ -n "$elf_opt" ] || fail "model: the kernel has no options segment"
  sayf '  found node 0 kernel options (via ELF) at 0x%x\n' $((elf_opt + s_off[kern]))
  sayf '  Mempgr config    node: %d   ip:%08x\n' 0 $pe
  sayf '  Roottask config  node: %d   ip:%08x\n' 0 $re
}

# exp_preset VALUE: every gap of RAM between the occupied regions
exp_preset() {
  local r i cur
  for r in "${!ram_b[@]}"; do
    cur=${ram_b[r]}
    for i in $(sorted); do
      ((reg_e[i] < cur)) && continue
      ((reg_b[i] > ram_e[r])) && break
      ((cur < reg_b[i])) && sayf "Presetting memory %16x - %16x to '0x%x'\n" "$cur" $((reg_b[i] - 1)) "$1"
      cur=$((reg_e[i] + 1))
    done
    ((cur <= ram_e[r])) && sayf "Presetting memory %16x - %16x to '0x%x'\n" "$cur" "${ram_e[r]}" "$1"
  done
  return 0
}

# exp_finish: the final region dump without the loader's image, the kernel start
exp_finish() {
  local i name
  carve "$fw_load" $((fw_load + loader_end - 1)) || fail "model: no .bootstrap region"
  say "Regions of list 'regions'"
  for i in $(sorted); do
    sayf '  %s %s %s\n' "$(range "${reg_b[i]}" "${reg_e[i]}")" "${reg_t[i]}" "${reg_n[i]}"
  done
  name=${m_cmd[kern]%% *}
  ((${#name} <= 56)) || name=${name: -56}
  sayf '  Starting kernel %s at %08x\n' "$name" "$kernel_entry"
}

# exp_panic MESSAGE: the message and the reboot prompt; boot such an image with
# --until "$prompt_cr", which ends the run once the prompt's line is complete
exp_panic() { say "$1" "" "$prompt"; }
prompt_cr=$prompt$'\r'

# exp_full_boot: every loader line of a boot that reaches the kernel, after the RAM report
exp_full_boot() { exp_scans; exp_mbi_and_moves; exp_kernel; exp_node; }

# exp_mbi_lines [PRESET]: the kernel's mbi[...] lines: each moved module with the CRC-32 of its
# input file; with PRESET, the released files of kernel, pager and root task read as that value
exp_mbi_lines() {
  local k i crc
  for k in "${!mbi_order[@]}"; do
    i=${mbi_order[k]}
    if [ $# -gt 0 ] && ((m_kind[i] >= 1 && m_kind[i] <= 3)); then
      crc=$(head -c "${m_size[i]}" /dev/zero | tr '\0' "\\$(printf '%03o' "$1")" > "$work/fill"; crc32 "$work/fill")
    else
      crc=$(crc32 "$work/${m_name[i]}")
    fi
    printf 'mbi[%d] %x-%x crc32 %s %s\n' "$k" "${m_dest[i]}" $((m_dest[i] + m_size[i])) "$crc" "${m_cmd[i]}"
  done
}

# ---------------------------------------------------------------------------------------------
# Running and comparing

# boot [run-qemu options]: boots $image; sets status, $work/raw (the console as received),
# $work/console (the same with its last line completed) and $work/text (without CRs)
boot() {
  set +e
  "$top/tools/run-qemu" zcu102 "$image" --timeout 60 "$@" > "$work/raw" 2> "$work/qemu.err"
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
  b=$(grep -n '^@BUILD@$' "$exp" | cut -d: -f1 || true)
  if [ -n "$b" ]; then
    ver=$(compiler_version)
    sed -n "${b}p" "$work/actual" | grep -qE "^  Build: #[0-9]+ [^,]+, ${ver//./\\.}\$" \
      || bad "build line: '$(sed -n "${b}p" "$work/actual")' is not '  Build: #N DATE, $ver'"
    sed -i "${b}s/.*/@BUILD@/" "$work/actual"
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

# check_mbi_lines [PRESET]: the kernel's mbi[...] lines equal the expected ones
check_mbi_lines() {
  exp_mbi_lines "$@" > "$work/mbi.expected"
  grep '^mbi\[' "$work/text" > "$work/mbi.actual" || true
  diff -u "$work/mbi.expected" "$work/mbi.actual" || bad "mbi lines differ"
}
