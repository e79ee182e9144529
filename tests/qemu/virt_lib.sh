# Helpers for the boots of the qemu_virt board (after lib.sh, whose crc32 they use).
loader=$(input ZQ_LOADER_QEMU_VIRT)
sample=$(input ZQ_SAMPLE)
zqimage=$(input ZQ_ZQIMAGE)

# virt_image MANIFEST OUT [CMDLINE]: the loader for qemu_virt with the sample modules of
# MANIFEST; with CMDLINE as the loader's command line (the manifest and the sample's files are
# then copied into OUT's folder)
virt_image() {
  [ -f "$loader" ] || fail "$loader not built (make loader BOARD=qemu_virt)"
  [ -f "$sample/$1" ] || fail "$sample/$1 not built (make sample BOARD=qemu_virt)"
  [ -x "$zqimage" ] || fail "$zqimage not built (make host)"
  local manifest=$sample/$1
  if [ $# -ge 3 ]; then
    manifest=$(dirname "$2")/$1
    cp "$sample"/*.elf "$sample"/*.bin "$(dirname "$2")/"
    { printf 'cmdline %s\n' "$3"; cat "$sample/$1"; } > "$manifest"
  fi
  "$zqimage" build --board qemu_virt --loader "$loader" -o "$2" "$manifest" > /dev/null \
    || fail "zqimage build $1"
}

# virt_module_at IMAGE INDEX: "INDEX NAME OFFSET SIZE" of a module (file offset of its data),
# from the image's directory as the test support reads it (zq_expect --modules)
virt_module_at() {
  local kind
  read -r i kind off size name < <("$(input ZQ_EXPECT)" --modules "$1" | sed -n "$(($2 + 1))p")
  [ -n "$name" ] || fail "no module $2 in $1"
  echo "$i $name $off $size"
}

# check_mbi_crcs LOG MANIFEST: one "mbi[...]" line per module of the manifest, each with the
# CRC-32 of the module's file (found by the first word of the line's command line)
check_mbi_crcs() {
  local log=$1 manifest=$2 want n=0 line crc name got
  want=$(grep -cE '^(kernel|mempgr|roottask|module) ' "$sample/$manifest")
  while read -r line; do
    # mbi[I] START-END crc32 CRC NAME [ARGS]
    set -- $line
    crc=$4 name=$5
    [ -f "$sample/$name" ] || fail "mbi line for unknown module: $line"
    got=$(crc32 "$sample/$name")
    [ "$crc" = "$got" ] || fail "CRC of $name: console $crc, file $got"
    n=$((n + 1))
  done < <(grep '^mbi\[' "$log")
  [ "$n" = "$want" ] || fail "$n mbi lines for $want modules"
}
