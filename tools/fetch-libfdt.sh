#!/usr/bin/env bash
# Unpacks Debian's libfdt for AArch64 (libfdt-dev:arm64: the headers and the static library)
# into OUT, for the loaders that read device trees. The package cannot be installed beside
# the host's libfdt-dev (the two are not co-installable), so its .deb is fetched with
# `apt-get download` and unpacked. Does nothing when OUT has the library.
#   fetch-libfdt.sh OUT
set -euo pipefail
out=$1
lib=$out/usr/lib/aarch64-linux-gnu/libfdt.a
[ -f "$lib" ] && exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# (apt-get download writes into the current folder, as the user _apt where it can)
chmod 755 "$tmp"
( cd "$tmp" && apt-get download -qq libfdt-dev:arm64 ) 2> >(grep -v unsandboxed >&2) \
  || { echo "fetch-libfdt: apt-get download libfdt-dev:arm64 failed (is arm64 an added architecture? tools/setup.sh adds it)" >&2; exit 1; }
mkdir -p "$out"
dpkg-deb -x "$tmp"/libfdt-dev_*_arm64.deb "$out"
[ -f "$lib" ] || { echo "fetch-libfdt: $lib not in the package" >&2; exit 1; }
