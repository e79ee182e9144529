#!/usr/bin/env bash
# include/zq/boot.h compiled as a kernel would: layout.c as C99, C11, C++11 and C++20, for the
# host and for AArch64, freestanding, with the compiler's own headers only (no C library's),
# warnings as errors.   languages.sh SOURCE_DIR
set -euo pipefail
top=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
for cc in gcc aarch64-linux-gnu-gcc; do
  command -v "$cc" > /dev/null || { echo "no $cc" >&2; exit 1; }
  cxx=${cc%gcc}g++
  inc=$("$cc" -print-file-name=include)
  for std in c99 c11 c++11 c++20; do
    case $std in c++*) c=$cxx; lang=c++ ;; *) c=$cc; lang=c ;; esac
    if ! "$c" -x "$lang" -std="$std" -pedantic -Wall -Wextra -Werror -ffreestanding -nostdinc \
         -isystem "$inc" -I "$top/include" -c "$top/tests/kernel_header/layout.c" -o "$tmp/o.o" 2> "$tmp/err"; then
      echo "zq/boot.h with $c -std=$std:" >&2; cat "$tmp/err" >&2; exit 1
    fi
    n=$((n + 1))
  done
done
echo "kernel_header: $n compilations ok"
