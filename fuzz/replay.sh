#!/bin/sh
# One run of a fuzz target over its corpus folders (no new inputs), with the target's output
# when it fails.
#   replay.sh FUZZER KEPT-CORPUS COMMITTED-CORPUS
set -u
fuzzer=$1 kept=$2 seeds=$3
name=$(basename "$fuzzer")
mkdir -p "$kept"
log=$kept.replay.log
if "$fuzzer" -runs=0 -timeout=30 -rss_limit_mb=4096 "$kept" "$seeds" > "$log" 2>&1; then
  echo "corpus replay $name: $(ls "$kept" "$seeds" | grep -vc -e : -e '^$') inputs, ok"
else
  cat "$log"
  echo "corpus replay $name: FAILED"
  exit 1
fi
