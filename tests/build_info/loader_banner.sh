#!/usr/bin/env bash
# The loader's banner names the build number (the commits of the source's history) and the date
# of its last commit, both taken when the loader is built: the tree's files (as they are, new
# ones too) in a repository of their own, the zynqmp loader built and booted with the sample
# system (the banner read from the console); a new commit gives the new number and date at the next build,
# which compiles startup.cc, links the loader and nothing else; a build without a change
# compiles and links nothing.
#   loader_banner.sh SOURCE-TREE
set -euo pipefail
. "$(dirname "$0")/../qemu/lib.sh"
src=$1
zqimage=$(input ZQ_ZQIMAGE) sample=$(input ZQ_SAMPLE)
[ -f "$(input ZQ_FIRMWARE)" ] && [ -f "$sample/kernel.elf" ] || fail "firmware or sample not built"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export TZ=UTC; unset SOURCE_DATE_EPOCH
mkdir "$tmp/src"
git -C "$src" ls-files -z --cached --others --exclude-standard | (cd "$src" && tar --null --ignore-failed-read -T - -cf -) \
  | tar -C "$tmp/src" -xf -
git -C "$tmp/src" init -q
git -C "$tmp/src" add -A
commit() { # commit EPOCH: a commit dated EPOCH
  GIT_AUTHOR_DATE="@$1 +0000" GIT_COMMITTER_DATE="@$1 +0000" \
    git -C "$tmp/src" -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m "at $1"
}
build() { # build: the loader; $tmp/build.log what make did
  cmake --build "$tmp/b" -j3 > "$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; fail "build"; }
}
# banner EPOCH N: the booted loader's build line names build N of the date EPOCH
banner() {
  local want got
  "$zqimage" build -q --loader "$tmp/b/bootstrap.efi" -o "$tmp/image.efi" "$tmp/manifest" \
    || fail "zqimage build"
  run_qemu zcu102 "$tmp/image.efi" --until "Scanning up to" --timeout 60 > "$tmp/console" 2>&1 \
    || { cat "$tmp/console" >&2; fail "boot"; }
  want="  Build: #$2 $(date -d "@$1"), "
  got=$(plain "$tmp/console" | grep '^  Build: ') || fail "no build line"
  [[ $got == "$want"* && ${got#"$want"} =~ ^[0-9.]+$ ]] || fail "build line '$got', want '$want<compiler>'"
}
cp "$sample"/*.elf "$sample"/*.bin "$tmp/"
cp "$sample/manifest" "$tmp/manifest"

commit 1000000000
cmake -S "$tmp/src" -B "$tmp/b" -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/aarch64-efi.cmake" \
  -DBOARD=zynqmp -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$tmp/configure.log" 2>&1 \
  || { cat "$tmp/configure.log" >&2; fail "configure"; }
build
banner 1000000000 1

commit 1100000000
build
compiled=$(grep -oE 'Building [A-Z]+ object .*' "$tmp/build.log" | sed 's/.*\/src\///' | tr '\n' ' ')
[ "$compiled" = "startup.cc.obj " ] || fail "after a commit compiled: '$compiled'"
grep -q 'Linking CXX executable bootstrap.elf' "$tmp/build.log" || fail "after a commit: no link"
banner 1100000000 2

build
! grep -E 'Building|Linking|Generating' "$tmp/build.log" || fail "a build without a change did more"
echo "loader_banner: ok"
