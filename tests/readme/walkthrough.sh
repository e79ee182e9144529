#!/usr/bin/env bash
# The README's walkthrough, its commands as written there (tests/readme/extract.py takes them
# from README.md itself), run one after the other; each must succeed. `make` lines run at the
# top of the tree (`make -C DIR` ones in the scratch folder); the others in a scratch folder
# whose build/ and tools/ are the tree's, $HOME a fresh folder in it (for the install into
# $HOME/zq of "Writing a kernel", whose boot must print the minimal kernel's line), with
# the manifest of "A whole session" and the sample system's programs under the manifest's
# names (on qemu_virt their relocatable builds). The by-hand U-Boot command runs with DIR
# holding the image and must end the same way (the sample's root task ends QEMU with 0).
#   walkthrough.sh SECTION     (SECTION: a README heading up to its colon)
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
section=$1
sample=$(input ZQ_SAMPLE)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
ln -s "$top/build" "$tmp/build"; ln -s "$top/tools" "$tmp/tools"
extract() { python3 "$top/tests/readme/extract.py" "$top/README.md" "$1" "$tmp"; }
extract "A whole session" > /dev/null   # my-system.txt
[ -f "$tmp/my-system.txt" ] || fail "README: no my-system.txt manifest"
if [ "$section" = "On stock firmware" ]; then
  cp "$sample/kernel-reloc.elf" "$tmp/ostrel.elf"; cp "$sample/mempgr-pie.elf" "$tmp/mempgr.elf"
  cp "$sample/roottask-pie.elf" "$tmp/init.elf"
else
  cp "$sample/kernel.elf" "$tmp/ostrel.elf"; cp "$sample/mempgr.elf" "$tmp/mempgr.elf"
  cp "$sample/roottask.elf" "$tmp/init.elf"
fi
echo "console=uart" > "$tmp/config.txt"
mkdir "$tmp/home"; export HOME=$tmp/home
mapfile -t cmds < <(extract "$section")
[ ${#cmds[@]} -gt 0 ] || fail "README section '$section': no commands"
n=0
for c in "${cmds[@]}"; do
  n=$((n + 1))
  echo "--- $c"
  status=0
  case "$c" in
    "make -C "*) (cd "$tmp" && eval "$c") > "$tmp/out" 2>&1 || status=$? ;;
    make*) (cd "$top" && eval "$c") > "$tmp/out" 2>&1 || status=$? ;;
    *run-qemu\ zcu102\ my-kernel.efi*)
      (cd "$tmp" && eval "$c") > "$tmp/out" 2>&1 || status=$?
      [ $status != 0 ] || grep -q "^minimal kernel: EL1, platform zynqmp, " <(tr -d '\r' < "$tmp/out") || status=1 ;;
    qemu-system-aarch64*)
      mkdir -p "$tmp/esp/EFI/BOOT"; cp "$tmp/my-system.efi" "$tmp/esp/EFI/BOOT/BOOTAA64.EFI"
      (cd "$tmp" && eval "timeout 150 ${c//DIR/$tmp/esp}" < /dev/null) > "$tmp/out" 2>&1 || status=$?
      [ $status != 0 ] || grep -q "roottask: exiting with status 0" "$tmp/out" || status=1 ;;
    *) (cd "$tmp" && eval "$c") > "$tmp/out" 2>&1 || status=$? ;;
  esac
  [ $status = 0 ] || { tail -n 40 "$tmp/out"; fail "README command $n of '$section' ended with $status: $c"; }
done
echo "walkthrough '$section': ok ($n commands)"
