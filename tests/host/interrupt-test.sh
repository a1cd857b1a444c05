#!/usr/bin/env bash
# Ctrl-C (SIGINT) in the modes without a terminal of their own, the scripted mode and
# the self-test: the run stops where it is, disconnects the plug-in, says so in a last
# line and exits with 130, as the live view quits through Disconnect.
#   interrupt-test.sh HOST
set -uo pipefail
host=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $1" >&2
    failed=1
}
# interrupt NAME READY: once the run's output holds READY, Ctrl-C; then its exit code.
interrupt() {
    local name=$1 ready=$2
    for _ in $(seq 1 200); do
        grep -qF -- "$ready" "$work/$name.out" "$work/$name.err" 2>/dev/null && break
        sleep 0.05
    done
    kill -INT "$pid"
    # A guard against a run that never stops, not a measure of how fast it does.
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    wait "$pid"
    status=$?
    pid=
}
expect() {
    local name=$1 pattern=$2
    grep -qE -- "$pattern" "$work/$name.out" "$work/$name.err" ||
        fail "$name: no line '$pattern' in:"$'\n'"$(cat "$work/$name.out" "$work/$name.err")"
}

# A script in a long wait, from a file and from standard input that stays open.
printf 'callbacks\nconnect\nwait 60000\ndescription\n' >"$work/long.script"
"$host" --script "$work/long.script" >"$work/file.out" 2>"$work/file.err" &
pid=$!
interrupt file "result Connect 0"
[ "$status" -eq 130 ] || fail "file: exit $status, not 130"
expect file '^result Disconnect 0$'
expect file '^vk71-host: interrupted; the plug-in is disconnected$'
grep -q GetPhoneInterfaceDescription "$work/file.out" && fail "file: the script went on after Ctrl-C"

mkfifo "$work/input"
"$host" --script - <"$work/input" >"$work/stdin.out" 2>"$work/stdin.err" &
pid=$!
exec 7>"$work/input"
printf 'callbacks\nconnect\n' >&7
interrupt stdin "result Connect 0"
exec 7>&-
[ "$status" -eq 130 ] || fail "stdin: exit $status, not 130"
expect stdin '^result Disconnect 0$'

# The self-test while it looks for a handset that is not there.
"$host" --self-test >"$work/self.out" 2>"$work/self.err" &
pid=$!
interrupt self "Looking for the handset"
[ "$status" -eq 130 ] || fail "self-test: exit $status, not 130"
expect self '^VK-71 self-test: STOPPED at step 1 of 7 by an interrupt; the plug-in is disconnected$'
grep -q 'self-test: FAIL' "$work/self.out" && fail "self-test: a verdict after Ctrl-C"

[ $failed -eq 0 ] && echo "Ctrl-C stops the scripted mode and the self-test through Disconnect"
exit $failed
