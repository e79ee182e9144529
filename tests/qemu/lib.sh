# Helpers for the QEMU boot tests.
top=$1
run_qemu() { "$top/tools/run-qemu" "$@"; }
# console text without terminal escapes and carriage returns
plain() { sed 's/\x1b\[[0-9;]*[A-Za-z]//g; s/\r//g' "$1"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_order FILE LINE...: every LINE occurs, in this order, as a whole line
expect_order() {
  local f=$1; shift
  awk -v n=$# 'BEGIN { for (i = 1; i < ARGC; i++) want[i] = ARGV[i]; ARGC = 1; k = 1 }
       { if (k <= n && $0 == want[k]) k++ } END { if (k <= n) { print "missing: " want[k]; exit 1 } }' \
    "$@" < "$f" || return 1
}
