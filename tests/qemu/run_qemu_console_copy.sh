#!/usr/bin/env bash
# tools/run-qemu copies the console while it grows: a stand-in for QEMU on PATH writes a console
# of 64 MiB as fast as it can, so that it grows between run-qemu's size reading and its copy,
# and ends with status 0. The copy must be complete and in order, and the run must end with
# QEMU's status, never with a signal of its own copying pipeline.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat > "$tmp/bin/qemu-system-aarch64" <<'QEMU'
#!/usr/bin/env bash
yes 'console line of a stand-in for QEMU' | head -c 64M
QEMU
chmod +x "$tmp/bin/qemu-system-aarch64"
: > "$tmp/img.efi"
for run in 1 2 3; do
  set +e
  PATH=$tmp/bin:$PATH "$top/tools/run-qemu" virt-uboot "$tmp/img.efi" --timeout 60 > "$tmp/out" 2> "$tmp/err"
  st=$?
  set -e
  [ $st = 0 ] || { cat "$tmp/err" >&2; fail "run $run: status $st"; }
  PATH=$tmp/bin:$PATH qemu-system-aarch64 > "$tmp/want"
  cmp -s "$tmp/want" "$tmp/out" || fail "run $run: the console copy differs from what QEMU wrote"
done
echo "run-qemu console copy: ok"
