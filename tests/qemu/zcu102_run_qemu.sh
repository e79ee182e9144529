#!/usr/bin/env bash
# tools/run-qemu around real boots on the zcu102 model:
# - a loader stop (the reboot prompt) ends the run with status 125 and the stop message;
# - --gdb: QEMU waits halted; GDB, started as the printed hint says, stops at the loader's
#   efi_main with its symbols, and the boot completes once GDB detaches;
# - --interactive in a terminal (tmux): a key reaches the loader's "-wait"; a loader stop does
#   not end the run, Ctrl-C at its prompt does (130), and a key there reboots: the reset ends
#   the run (123).
set -euo pipefail
. "$(dirname "$0")/zcu102_lib.sh"
rq=$top/tools/run-qemu

# wait_for FILE PATTERN SECONDS: until FILE shows PATTERN (a fixed string), at most SECONDS
wait_for() {
  local i
  for ((i = 0; i < $3 * 5; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# --- the stop
make_image manifest-nokernel
boot
[ "$status" = 125 ] || bad "stop: status $status, expected 125"
[ "$(tail -n 1 "$work/qemu.err")" = "run-qemu: the loader stopped: No kernel module available" ] \
  || bad "stop: no stop message"
grep -qxF "Key press reboots..." <(plain "$work/raw") || bad "stop: no prompt on the console"
grep -qF "Rebooting." "$work/raw" && bad "stop: the run went on behind the prompt"

# --- GDB
make_image manifest
port=""
for try in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 20000))
  (exec 5<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { port=$p; break; }
done
[ -n "$port" ] || fail "gdb: no free port found"
"$rq" zcu102 "$image" --gdb="$port" --symbols "${loader%.efi}.elf" --timeout 90 > "$work/gdb.out" 2> "$work/gdb.err" &
rq_pid=$!
wait_for "$work/gdb.err" "add-symbol-file" 20 || { kill $rq_pid; cat "$work/gdb.err"; fail "gdb: no hint"; }
[ "$(sed -n 1p "$work/gdb.err")" = "run-qemu: QEMU waits for GDB on port $port; attach with" ] \
  || fail "gdb: hint: $(cat "$work/gdb.err")"
hint=$(sed -n 's/^  gdb-multiarch //p' "$work/gdb.err")
[ "$hint" = "-ex 'target remote :$port' -ex 'add-symbol-file ${loader%.efi}.elf -o 0x10000000'" ] \
  || fail "gdb: hint: $hint"
# QEMU is halted: the console is still empty
[ ! -s "$work/gdb.out" ] || fail "gdb: QEMU ran before GDB attached"
eval "timeout 60 gdb-multiarch -nx -batch $hint -ex 'break efi_main' -ex continue -ex 'info symbol \$pc' -ex detach" \
  > "$work/gdb.log" 2>&1 || { cat "$work/gdb.log"; kill $rq_pid; fail "gdb failed"; }
grep -qE "^(Thread 1 hit )?Breakpoint 1, efi_main" "$work/gdb.log" || { cat "$work/gdb.log"; kill $rq_pid; fail "gdb: no stop at efi_main"; }
grep -q "^efi_main in section .text" "$work/gdb.log" || { cat "$work/gdb.log"; kill $rq_pid; fail "gdb: pc not in efi_main"; }
set +e; wait $rq_pid; status=$?; set -e
cp "$work/gdb.out" "$work/raw"; tr -d '\r' < "$work/raw" > "$work/text"
grep -qxF "verdict: ok (22 checks)" "$work/text" || bad "gdb: the boot did not complete (status $status)"
[ "$status" = 0 ] || bad "gdb: status $status"

# --- --interactive, in a terminal
sock=$work/tmux.sock
tmux_run() { # tmux_run NAME IMAGE: run-qemu --interactive in a new tmux session NAME
  rm -f "$work/$1".*
  tmux -S "$sock" new-session -d -s "$1" -x 160 -y 40 \
    "'$rq' zcu102 '$2' --interactive --timeout 60 > '$work/$1.out' 2> '$work/$1.err'; echo \$? > '$work/$1.rc'"
}
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; [ -n "${ZQ_KEEP:-}" ] || rm -rf "$work"' EXIT
make_image manifest "bootstrap -wait"
tmux_run wait "$image"
wait_for "$work/wait.out" "waiting for key input to continue..." 30 || fail "interactive: no wait prompt"
tmux -S "$sock" send-keys -t wait x
wait_for "$work/wait.rc" "" 60 && [ -s "$work/wait.rc" ] || fail "interactive: run did not end"
[ "$(cat "$work/wait.rc")" = 0 ] || { cat "$work/wait.err"; fail "interactive: status $(cat "$work/wait.rc")"; }
tr -d '\r' < "$work/wait.out" > "$work/text"
grep -qxF "    ...going on." "$work/text" || fail "interactive: the key did not reach the loader"
grep -qxF "verdict: ok (22 checks)" "$work/text" || fail "interactive: the boot did not complete"

make_image manifest-nokernel
# a loader stop does not end the run (its prompt waits for a key); Ctrl-C does, status 130
tmux_run stop "$image"
wait_for "$work/stop.out" "Key press reboots..." 30 || fail "interactive: no reboot prompt"
sleep 1
[ ! -e "$work/stop.rc" ] || fail "interactive: the run ended at the loader's stop (status $(cat "$work/stop.rc"))"
tmux -S "$sock" send-keys -t stop C-c
wait_for "$work/stop.rc" "" 20 && [ -s "$work/stop.rc" ] || fail "interactive: Ctrl-C did not end the run"
[ "$(cat "$work/stop.rc")" = 130 ] || fail "interactive: Ctrl-C: status $(cat "$work/stop.rc")"
# a key at the prompt reboots: the reset ends the run, status 123
tmux_run reset "$image"
wait_for "$work/reset.out" "Key press reboots..." 30 || fail "interactive: no reboot prompt (reset)"
tmux -S "$sock" send-keys -t reset x
wait_for "$work/reset.out" "Rebooting." 20 || fail "interactive: the key did not reach the reboot prompt"
wait_for "$work/reset.rc" "" 20 && [ -s "$work/reset.rc" ] || fail "interactive: the reset did not end the run"
[ "$(cat "$work/reset.rc")" = 123 ] || fail "interactive: the reset: status $(cat "$work/reset.rc")"
echo "zcu102_run_qemu: ok"
