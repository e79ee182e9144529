#!/usr/bin/env bash
# tools/run-qemu's command line without a boot: --help, --version, every usage fault (exit 2,
# the reason and the usage line on standard error, nothing started), and --dry-run's QEMU
# command line with the options in both forms and QEMU's own arguments behind "--".
set -euo pipefail
. "$(dirname "$0")/lib.sh"
rq=$top/tools/run-qemu
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
img=$tmp/img.efi; : > "$img"
usage_line="Usage: run-qemu [OPTION]... MACHINE IMAGE [-- QEMU-ARGS...]"

# --help: the header comment, standard output, status 0
for h in --help -h; do
  "$rq" $h > "$tmp/out" 2> "$tmp/err" || fail "$h: status $?"
  [ "$(sed -n 1p "$tmp/out")" = "$usage_line" ] || fail "$h: first line $(sed -n 1p "$tmp/out")"
  grep -q '^  --gdb\[=PORT\] ' "$tmp/out" || fail "$h: no --gdb line"
  grep -q '^  125  the loader stopped' "$tmp/out" || fail "$h: no stop status"
  [ ! -s "$tmp/err" ] || fail "$h: wrote to standard error"
done
v=$(sed -n 's/^set(ZQ_VERSION \(.*\))$/\1/p' "$top/cmake/version.cmake")
[ "$("$rq" --version)" = "run-qemu (Zq Bootstrapper) $v" ] || fail "--version: $("$rq" --version)"

# usage faults: ARGS (IMG: an existing image)|REASON
while IFS='|' read -r args why; do
  eval "set -- ${args//IMG/$img}"
  set +e; "$rq" "$@" > "$tmp/out" 2> "$tmp/err"; st=$?; set -e
  [ $st = 2 ] || fail "$args: status $st"
  [ ! -s "$tmp/out" ] || fail "$args: wrote to standard output"
  printf 'run-qemu: %s\n%s\n%s\n' "$why" "$usage_line" "Try 'run-qemu --help' for more." > "$tmp/want"
  cmp -s "$tmp/want" "$tmp/err" || { diff "$tmp/want" "$tmp/err" >&2; fail "$args"; }
done <<EOF
|no MACHINE and IMAGE
zcu102|no IMAGE
zcu102 IMG extra|more than MACHINE and IMAGE: extra (QEMU's own arguments go behind --)
zcu102 IMG --mem|--mem needs a SIZE
zcu102 IMG --mem=|--mem needs a SIZE
zcu102 IMG --mem 2X|--mem: '2X' is not a SIZE
zcu102 IMG --mem=-1|--mem: '-1' is not a SIZE
zcu102 IMG --timeout|--timeout needs a number of seconds above 0
zcu102 IMG --timeout=abc|--timeout: 'abc' is not a number of seconds above 0
zcu102 IMG --timeout 0|--timeout: '0' is not a number of seconds above 0
zcu102 IMG --type-delay x|--type-delay: 'x' is not a number of seconds
zcu102 IMG --until-count 0|--until-count: '0' is not a count above 0
zcu102 IMG --until|--until needs a PATTERN
zcu102 IMG --until ''|--until needs a PATTERN
zcu102 IMG --type-on|--type-on needs a PATTERN
zcu102 IMG --type|--type needs a TEXT
zcu102 IMG --log|--log needs a FILE
zcu102 IMG --symbols|--symbols needs a FILE
zcu102 IMG --gdb=|--gdb needs a PORT (1-65535)
zcu102 IMG --gdb=0|--gdb: '0' is not a PORT (1-65535)
zcu102 IMG --gdb=65536|--gdb: '65536' is not a PORT (1-65535)
zcu102 IMG --gdb=x1|--gdb: 'x1' is not a PORT (1-65535)
zcu102 IMG --el2=yes|--el2 takes no value
zcu102 IMG --dry-run=1|--dry-run takes no value
zcu102 IMG --frob|unknown option --frob
zcu102 IMG --frob=1|unknown option --frob
zcu102 IMG -x|unknown option -x
pdp11 IMG|unknown machine pdp11
virt-edk2 IMG --net-forward udp:127.0.0.1:5555-:9|--net-forward needs --net
virt-edk2 IMG --net tftp --net-forward udp:5555|--net-forward: 'udp:5555' is not a RULE (PROTOCOL:[ADDRESS]:PORT-[ADDRESS]:PORT)
EOF

# --dry-run: the command line, nothing started; options before, between and behind the operands
dry() { "$rq" --dry-run "$@"; }
fw=$tmp/zqfw.elf  # (a dry run needs no firmware)
want="qemu-system-aarch64 -M xlnx-zcu102,virtualization=on -display none -serial stdio -monitor none -net none -semihosting -no-reboot -trace runstate_set -trace qemu_system_shutdown_request -m 3G -audiodev none,id=n -kernel $fw -device loader,file=$img,addr=0x810000000,force-raw=on -S -gdb tcp::4321 -d int,cpu_reset -append 'a b'\\''c'"
for form in "--el2 --mem=3G --gdb=4321 zcu102 $img" "zcu102 --el2 $img --mem 3G --gdb=4321" \
            "zcu102 $img --gdb=4321 --el2 --mem 3G"; do
  # shellcheck disable=SC2086
  got=$(ZQ_FIRMWARE=$fw dry $form -- -d 'int,cpu_reset' -append "a b'c")
  [ "$got" = "$want" ] || fail "dry run ($form):"$'\n'"$got"$'\n'"want:"$'\n'"$want"
done
got=$(dry virt-edk2 "$img")
[ "$got" = "qemu-system-aarch64 -M virt -cpu cortex-a53 -display none -serial stdio -monitor none -net none -semihosting -no-reboot -trace runstate_set -trace qemu_system_shutdown_request -m 2G -drive if=pflash,format=raw,readonly=on,file=RUNDIR/code.fd -drive if=pflash,format=raw,file=RUNDIR/vars.fd -drive file=fat:rw:RUNDIR/esp,format=raw,media=disk" ] \
  || fail "dry run virt-edk2: $got"
got=$(dry virt-uboot "$img" --gdb)
[ "$got" = "qemu-system-aarch64 -M virt -cpu cortex-a53 -display none -serial stdio -monitor none -net none -semihosting -no-reboot -trace runstate_set -trace qemu_system_shutdown_request -m 2G -bios /usr/lib/u-boot/qemu_arm64/u-boot.bin -drive file=fat:rw:RUNDIR/esp,format=raw,media=disk -S -gdb tcp::1234" ] \
  || fail "dry run virt-uboot: $got"
# a port of this machine forwarded to the guest: one more rule of the user-mode network
got=$(dry virt-edk2 "$img" --net tftp --net-forward=udp:127.0.0.1:5555-:9)
case $got in
  *" -netdev user,id=n0,restrict=on,tftp=RUNDIR/net,bootfile=boot.efi,hostfwd=udp:127.0.0.1:5555-:9 -device virtio-net-pci,romfile=,netdev=n0"*) ;;
  *) fail "dry run --net-forward: $got" ;;
esac
# the printed command line is one that a shell reads back into the same words
eval "words=($(ZQ_FIRMWARE=$fw dry zcu102 "$img" -- -append "a b'c" -name '$x'))"
[ "${words[-3]}" = "a b'c" ] && [ "${words[-1]}" = '$x' ] || fail "dry run quoting: ${words[*]}"
# an image whose loader records another board than the machine's is refused before QEMU starts
for b in $(awk '!/^#/ && NF { print $1 }' "$(dirname "$0")/../../boards.txt"); do   # (the board table)
  { head -c 4096 /dev/zero; printf '<< Zq Bootstrap Loader Board >>\0%s' "$b"; head -c 40 /dev/zero; } > "$tmp/$b.efi"
done
for m in zcu102 virt-edk2 virt-uboot; do
  want=zynqmp; [ "$m" = zcu102 ] || want=qemu_virt
  other=qemu_virt; [ "$m" = zcu102 ] || other=zynqmp
  ZQ_FIRMWARE=$fw dry "$m" "$tmp/$want.efi" > /dev/null || fail "$m refused a $want image"
  ZQ_FIRMWARE=$fw dry "$m" "$tmp/none.efi" > /dev/null || fail "$m refused the board-less loader"
  set +e; ZQ_FIRMWARE=$fw dry "$m" "$tmp/$other.efi" > "$tmp/out" 2> "$tmp/err"; st=$?; set -e
  [ $st = 2 ] && [ ! -s "$tmp/out" ] || fail "$m took a $other image (status $st)"
  [ "$(cat "$tmp/err")" = "run-qemu: $tmp/$other.efi holds a loader for board $other; $m runs $want loaders" ] \
    || fail "$m: $(cat "$tmp/err")"
done
# a firmware file that is missing: the source tree's run says how to build it (the installed
# run-qemu says it is not installed: tests/install)
while IFS='|' read -r var machine want; do
  set +e; env "$var=$tmp/absent" "$rq" "$machine" "$img" > "$tmp/out" 2> "$tmp/err"; st=$?; set -e
  [ $st = 2 ] && [ ! -s "$tmp/out" ] && [ "$(cat "$tmp/err")" = "run-qemu: $want" ] \
    || fail "$machine without its firmware (status $st): '$(cat "$tmp/err")', want 'run-qemu: $want'"
done <<EOF
ZQ_FIRMWARE|zcu102|minimal firmware $tmp/absent not built (make firmware)
ZQ_UBOOT|zcu102-uboot|$tmp/absent/u-boot.elf not built (make uboot)
EOF
echo "run_qemu_usage: ok"
