#!/bin/sh
# The part of zqimage(1) that help2man does not take from `zqimage --help`: each command's own
# help (`zqimage COMMAND --help`), and where to read on. Writes a help2man include file.
#   zqimage-details.sh ZQIMAGE > zqimage.h2m
set -eu
zq=$1
echo '[COMMANDS IN DETAIL]'
"$zq" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' | while read -r cmd; do
  printf '.SS "zqimage %s"\n.nf\n' "$cmd"
  # roff: a backslash is written \e, a line's leading dot or quote is protected by \&
  "$zq" "$cmd" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n'
done
cat <<'M'
[SEE ALSO]
.BR run-qemu (1);
zqimage.md (the manifest, the checks of verify, the JSON schema of list \-\-json),
zqimage\-check.md, kernel\-interface.md and signing.md in share/doc/zq_bootstrap under the
installation's prefix; the kernels' header, include/zq/boot.h there.
M
