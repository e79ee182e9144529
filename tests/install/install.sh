#!/usr/bin/env bash
# make install's result, installed from the host tree BUILD as `make install` does:
# - staged (DESTDIR, prefix /usr/local) and run where it lies: every file in place, zqimage
#   --version, run-qemu --version and enroll-keys --version, run-qemu's firmware and U-Boot taken from the staged
#   share/zq-bootstrap (and, moved elsewhere, from the share/zq-bootstrap beside it, a missing
#   one named as not installed), the man pages rendered by man -l; enroll-keys making a store; the minimal kernel built
#   against the staged header, packed with the staged zqimage and loader and booted with the
#   staged run-qemu and firmware (nothing else of the source tree);
# - into a prefix of its own: the completions;
# - the bash completions: called as bash calls them, and once through a real Tab in a terminal.
#   install.sh BUILD     (inputs from the build's test environment)
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
build=$1
sample=$(input ZQ_SAMPLE)
version=$(sed -n 's/^set(ZQ_VERSION \(.*\))$/\1/p' "$top/cmake/version.cmake")
tmp=$(mktemp -d); sock=$tmp/tmux.sock
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr/local > "$tmp/stage.log" || { cat "$tmp/stage.log"; fail "install"; }
u=$tmp/stage/usr/local
for f in bin/zqimage bin/run-qemu bin/enroll-keys share/man/man1/zqimage.1 share/man/man1/run-qemu.1 \
         share/man/man1/enroll-keys.1 share/bash-completion/completions/zqimage \
         share/bash-completion/completions/run-qemu share/bash-completion/completions/enroll-keys \
         share/doc/zq_bootstrap/kernel-interface.md share/doc/zq_bootstrap/zqimage.md include/zq/boot.h \
         share/zq-bootstrap/boards.txt; do
  [ -f "$u/$f" ] || fail "not installed: $f"
done
[ -x "$u/bin/zqimage" ] && [ -x "$u/bin/run-qemu" ] && [ -x "$u/bin/enroll-keys" ] || fail "tools not executable"
# what the installed docs link to (pictures, other docs) is installed beside them
for md in "$u"/share/doc/zq_bootstrap/*.md; do
  for link in $(grep -o '](\([^)#:]*\))' "$md" | sed 's/^](\(.*\))$/\1/'); do
    [ -f "$(dirname "$md")/$link" ] || fail "$(basename "$md") links to $link, which is not installed"
  done
done
cmp -s "$(input ZQ_BOARD_TABLE)" "$u/share/zq-bootstrap/boards.txt" || fail "board table not installed"
for b in $(awk '!/^#/ && NF { print $1 }' "$(input ZQ_BOARD_TABLE)"); do
  var=ZQ_LOADER_$(tr a-z A-Z <<< "$b")
  if [ -f "${!var:-}" ]; then
    cmp -s "${!var}" "$u/share/zq-bootstrap/$b/bootstrap.efi" || fail "loader $b not installed"
    [ -f "$u/share/zq-bootstrap/$b/bootstrap.elf" ] || fail "symbols of $b not installed"
  fi
done
[ "$("$u/bin/zqimage" --version | sed -n 1p)" = "zqimage (Zq Bootstrapper) $version" ] || fail "zqimage --version"
[ "$("$u/bin/run-qemu" --version)" = "run-qemu (Zq Bootstrapper) $version" ] || fail "run-qemu --version"
[ "$(cd "$tmp" && "$u/bin/enroll-keys" --version)" = "enroll-keys (Zq Bootstrapper) $version" ] || fail "enroll-keys --version"
# the staged enroll-keys makes a store (the boots with one's own keys are qemu.virt_secure_boot_own-*)
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=own -keyout "$tmp/own.key" -out "$tmp/own.pem" 2> /dev/null
"$u/bin/enroll-keys" --pk "$tmp/own.pem" --kek "$tmp/own.pem" --db "$tmp/own.pem" -o "$tmp/own.fd" > "$tmp/enroll.log" 2>&1 \
  || { cat "$tmp/enroll.log"; fail "staged enroll-keys"; }
rm -f "$tmp/own.fd"
# its help names no path of the source tree (tools/setup.sh)
"$u/bin/enroll-keys" --help > "$tmp/ek-help.txt"
grep -qF "python3-virt-firmware" "$tmp/ek-help.txt" || fail "staged enroll-keys --help lacks its package"
if grep -nE '(^|[^-a-z_./])(docs|tests|tools|src|build)/' "$tmp/ek-help.txt"; then
  fail "staged enroll-keys --help names a path of the source tree"
fi
: > "$tmp/img.efi"
# the staged tree's data, not the prefix's (which does not exist here)
(unset ZQ_FIRMWARE; "$u/bin/run-qemu" --dry-run zcu102 "$tmp/img.efi") > "$tmp/dry"
grep -qF -- "-kernel $u/share/zq-bootstrap/firmware/zqfw.elf " "$tmp/dry" || fail "staged run-qemu: $(cat "$tmp/dry")"
if [ -f "$u/share/zq-bootstrap/uboot/u-boot.elf" ]; then
  (unset ZQ_UBOOT; "$u/bin/run-qemu" --dry-run zcu102-uboot "$tmp/img.efi") > "$tmp/dry"
  grep -qF -- "$u/share/zq-bootstrap/uboot/u-boot.elf" "$tmp/dry" || fail "staged run-qemu's U-Boot: $(cat "$tmp/dry")"
fi
# its help names the staged tree's files, no path of the source tree
"$u/bin/run-qemu" --help > "$tmp/rq-help.txt"
for want in "$u/share/zq-bootstrap/firmware/zqfw.elf or \$ZQ_FIRMWARE" "$u/share/zq-bootstrap/uboot or \$ZQ_UBOOT" \
            "$u/share/doc/zq_bootstrap/signing.md" "(default $u/share/zq-bootstrap/BOARD/bootstrap.elf"; do
  grep -qF -- "$want" "$tmp/rq-help.txt" || fail "staged run-qemu --help lacks '$want'"
done
if grep -nE '(^|[^-a-z_./])(docs|tests|tools|src|build)/' "$tmp/rq-help.txt"; then
  fail "staged run-qemu --help names a path of the source tree"
fi
# moved away from its data: the missing files named where the install keeps them, no make target
mkdir -p "$tmp/moved/bin" && cp "$u/bin/run-qemu" "$tmp/moved/bin/"
while IFS='|' read -r machine want; do
  if (unset ZQ_FIRMWARE ZQ_UBOOT; "$tmp/moved/bin/run-qemu" "$machine" "$tmp/img.efi") > /dev/null 2> "$tmp/err"; then
    fail "moved run-qemu $machine without its data: status 0"
  fi
  [ "$(cat "$tmp/err")" = "run-qemu: $want" ] || fail "moved run-qemu $machine: '$(cat "$tmp/err")', want 'run-qemu: $want'"
done <<EOF
zcu102|minimal firmware $tmp/moved/share/zq-bootstrap/firmware/zqfw.elf not installed (or name one with \$ZQ_FIRMWARE)
zcu102-uboot|$tmp/moved/share/zq-bootstrap/uboot/u-boot.elf not installed (or name one with \$ZQ_UBOOT)
EOF
# the staged tree in place: a kernel built against its header, packed with its zqimage and
# loader, booted with its run-qemu and firmware
if [ -f "$u/share/zq-bootstrap/zynqmp/bootstrap.efi" ] && [ -f "$u/share/zq-bootstrap/firmware/zqfw.elf" ]; then
  cmp -s "$top/include/zq/boot.h" "$u/include/zq/boot.h" || fail "header not installed"
  # the installed copy of the minimal kernel, built where it lies: against the installed header
  # (PREFIX/include, the only zq/boot.h it finds from there)
  make -s -C "$u/share/doc/zq_bootstrap/examples/minimal" OUT="$tmp" > "$tmp/make.log" 2>&1 \
    || { cat "$tmp/make.log"; fail "the installed minimal kernel against the installed header"; }
  "$u/bin/zqimage" build -q --loader "$u/share/zq-bootstrap/zynqmp/bootstrap.efi" -o "$tmp/m.efi" "$tmp/manifest"
  # without --loader: the board's installed loader, found from where the program lies (the
  # staged tree, and a copy of it moved elsewhere): the same image as with the loader named
  rel=$(realpath "$tmp")/relocated
  cp -a "$u" "$rel"
  for tree in "$u" "$rel"; do
    "$tree/bin/zqimage" build -q -o "$tmp/found.efi" "$tmp/manifest" || fail "build without --loader in $tree"
    cmp "$tmp/m.efi" "$tmp/found.efi" || fail "build without --loader in $tree: not the image of the installed loader"
  done
  # a board whose loader is not installed: named, with the path looked at; nothing written
  rm -rf "$rel/share/zq-bootstrap/qemu_virt"
  status=0
  "$rel/bin/zqimage" build -q --board qemu_virt -o "$tmp/none.efi" "$tmp/manifest" 2> "$tmp/err" || status=$?
  [ "$status" = 1 ] && [ ! -e "$tmp/none.efi" ] || fail "build without --loader of a board not installed: status $status"
  diff -u - "$tmp/err" <<< "zqimage: no --loader given and no loader of board qemu_virt installed at $rel/share/zq-bootstrap/qemu_virt/bootstrap.efi" \
    || fail "build without --loader of a board not installed: not the message"
  (unset ZQ_FIRMWARE; cd "$tmp" && "$u/bin/run-qemu" zcu102 m.efi --timeout 60) > "$tmp/boot.log" 2>&1 \
    || { cat "$tmp/boot.log"; fail "boot with the staged tools"; }
  grep -qF 'minimal kernel: EL1, platform zynqmp' "$tmp/boot.log" || { cat "$tmp/boot.log"; fail "staged boot"; }
fi
MANWIDTH=100 man -l "$u/share/man/man1/zqimage.1" > "$tmp/zqimage.txt" 2> "$tmp/man.err" || fail "man zqimage"
MANWIDTH=100 man -l "$u/share/man/man1/run-qemu.1" > "$tmp/run-qemu.txt" 2>> "$tmp/man.err" || fail "man run-qemu"
[ ! -s "$tmp/man.err" ] || fail "man: $(cat "$tmp/man.err")"
for want in "zqimage - pack and inspect boot images" "COMMANDS IN DETAIL" "   zqimage extract" "--version" \
            "Usage: zqimage list [--json] [--check] IMAGE" "run-qemu(1)"; do
  grep -qF -- "$want" "$tmp/zqimage.txt" || fail "zqimage(1) lacks '$want'"
done
# what the installed zqimage tells (its help texts, its man page) names no path of the sources
for c in "" build sign list verify extract check pcr; do "$u/bin/zqimage" $c --help; done > "$tmp/help.txt"
if grep -nE '(^|[^-a-z_./])(docs|tests|tools|src|build)/' "$tmp/help.txt" "$tmp/zqimage.txt"; then
  fail "zqimage's help or man page names a path of the source tree"
fi
for want in "run-qemu - boot a Zq Bootstrapper image" "--gdb[=PORT]" "--interactive" "125" "zqimage(1)" \
            "enroll-keys(1)"; do
  grep -qF -- "$want" "$tmp/run-qemu.txt" || fail "run-qemu(1) lacks '$want'"
done
MANWIDTH=100 man -l "$u/share/man/man1/enroll-keys.1" > "$tmp/enroll-keys.txt" 2> "$tmp/man.err" || fail "man enroll-keys"
[ ! -s "$tmp/man.err" ] || fail "man: $(cat "$tmp/man.err")"
for want in "enroll-keys - make a QEMU variable store with one's own Secure Boot keys" "--template=FILE" \
            "EXAMPLES" "enroll-keys --pk PK.pem --kek KEK.pem --db db.pem -o my_VARS.fd" "run-qemu(1)"; do
  grep -qF -- "$want" "$tmp/enroll-keys.txt" || fail "enroll-keys(1) lacks '$want'"
done

# its own prefix: the completions
p=$tmp/prefix
cmake --install "$build" --prefix "$p" > "$tmp/prefix.log" || { cat "$tmp/prefix.log"; fail "install to a prefix"; }

# completions, called as bash calls them: WORDS (the word to complete last)|WANT (all of them)
"$p/bin/zqimage" build -q --loader "$p/share/zq-bootstrap/zynqmp/bootstrap.efi" -o "$tmp/c.efi" "$tmp/manifest" 2>/dev/null \
  || "$top/build/host/zqimage" build -q --loader "$(input ZQ_LOADER_ZYNQMP)" -o "$tmp/c.efi" "$tmp/manifest"
complete_words() { # complete_words FILE FUNCTION WORD...: COMPREPLY, sorted, on one line
  local file=$1 fn=$2; shift 2
  bash -c 'source "$1"; fn=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$fn"; printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' \
    _ "$file" "$fn" "$@"
}
zc=$u/share/bash-completion/completions/zqimage rc=$u/share/bash-completion/completions/run-qemu
ec=$u/share/bash-completion/completions/enroll-keys
while IFS='|' read -r words want; do
  eval "set -- $words"
  got=$(complete_words "$zc" _zqimage "$p/bin/zqimage" "$@")
  [ "$got" = "$want" ] || fail "zqimage completion of '$words': '$got', want '$want'"
done <<EOF
''|build check extract help list pcr sign verify
--v|--version
ver|verify
help ex|extract
build --b|--board
build --board q|qemu_virt
build --board ''|generic none qemu_virt zynqmp
build --e|--el
build --el ''|1 2
check --el ''|1 2
build --memory-map ubo|uboot
check --memory-map edk|edk2
build --r|--ram
pcr --b|--bank
pcr --bank sha2|sha256
list --|--check --help --json
extract $tmp/c.efi ''|0 minimal.elf
extract $tmp/c.efi mi|minimal.elf
extract $tmp/c.efi --name ''|minimal.elf
extract --index ''|
extract $tmp/c.efi --index ''|0
EOF
while IFS='|' read -r words want; do
  eval "set -- $words"
  got=$(complete_words "$rc" _run_qemu "$p/bin/run-qemu" "$@")
  [ "$got" = "$want" ] || fail "run-qemu completion of '$words': '$got', want '$want'"
done <<EOF
''|virt-edk2 virt-uboot zcu102 zcu102-uboot
zcu|zcu102 zcu102-uboot
--gd|--gdb
--inter|--interactive
--n|--net --net-forward
--net-f|--net-forward
--net-forward ''|
--net ''|http tftp
--net h|http
--net tftp vi|virt-edk2 virt-uboot
--tp|--tpm --tpm-pcrs
EOF
while IFS='|' read -r words want; do
  eval "set -- $words"
  got=$(complete_words "$ec" _enroll_keys "$p/bin/enroll-keys" "$@")
  [ "$got" = "$want" ] || fail "enroll-keys completion of '$words': '$got', want '$want'"
done <<EOF
--|--db --force --help --kek --output --owner --pk --template --version
--o|--output --owner
-|--db --force --help --kek --output --owner --pk --template --version -V -h -o
--owner ''|
--db $tmp/own.p|$tmp/own.pem
EOF

# a real Tab: an interactive bash in a terminal, the completions sourced, in a folder with a
# folder "build" and a file "built.efi": a command or a machine that matches a folder's name
# is completed as a word (no slash), file operands as file names (the folder with its slash)
mkdir -p "$tmp/tab/build" && : > "$tmp/tab/built.efi"
cat > "$tmp/rc" <<EOF
PS1='$ '
PATH=$p/bin:\$PATH
cd $tmp/tab
source $zc
source $rc
source $ec
EOF
tmux -S "$sock" new-session -d -s t -x 120 -y 20 "bash --noprofile --rcfile '$tmp/rc' -i"
for i in $(seq 1 50); do   # the prompt first: keys typed before it may be lost
  tmux -S "$sock" capture-pane -p -t t | grep -q '^\$ *$' && break
  sleep 0.2
done
last_line() { tmux -S "$sock" capture-pane -p -t t | grep -v '^$' | tail -n 1 | sed 's/ *$//'; }
# tab TYPED WANT: TYPED and a Tab on an empty line give the line "$ WANT" (trailing blanks aside)
tab() {
  tmux -S "$sock" send-keys -t t C-u
  tmux -S "$sock" send-keys -t t "$1" Tab
  for i in $(seq 1 25); do
    [ "$(last_line)" = "\$ $2" ] && return
    sleep 0.2
  done
  tmux -S "$sock" capture-pane -p -t t
  fail "Tab after '$1': '$(last_line)', want '\$ $2'"
}
tab 'zqimage ext' 'zqimage extract'
tab 'zqimage bu' 'zqimage build'
tab 'zqimage help bu' 'zqimage help build'
tab 'zqimage list build' 'zqimage list build/'
tab 'zqimage check built.' 'zqimage check built.efi'
tab 'run-qemu zcu102-' 'run-qemu zcu102-uboot'
tab 'run-qemu zcu102 build' 'run-qemu zcu102 build/'
tab 'run-qemu --log build' 'run-qemu --log build/'
tab 'enroll-keys --te' 'enroll-keys --template'
tab 'enroll-keys --db build' 'enroll-keys --db build/'
echo "install: ok"
