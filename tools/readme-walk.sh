#!/usr/bin/env bash
# Follows README.md as a newcomer does, then the steps of docs/HOST.md: in a fresh clone
# of this tree's last commit, runs their commands in the order they are given, the
# interactive ones in a terminal of 80 by 24 (tmux) with the keys a person would press,
# and stops at the first one that fails, saying which. Slow (it builds the native and
# win32 presets from nothing and boots the USB machine, some minutes), so it is not part
# of the test command.
#   bash tools/readme-walk.sh [--keep] [--all]
# --keep: leave the clone (its path is printed); --all: also the long commands,
# tools/test-all.sh, tools/release.sh and tools/bench.sh.
set -euo pipefail
keep=no
all=no
for arg in "$@"; do
    case $arg in
        --keep) keep=yes ;;
        --all) all=yes ;;
        *)
            echo "usage: bash tools/readme-walk.sh [--keep] [--all]" >&2
            exit 2
            ;;
    esac
done
source_tree=$(cd "$(dirname "$0")/.." && pwd)
clone=$(mktemp -d /tmp/vk71-readme-walk.XXXXXX)
socket=vk71-walk-$$
export TERM=xterm-256color
# The README's scripts build without -j: on a shared machine, four jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
# One tmux server for each interactive step: a session started on a server that is still
# exiting from kill-server went down with it.
servers=0
tm() { tmux -L "$socket-$servers" "$@"; }
cleanup() {
    for ((n = 0; n <= servers; n++)); do
        tmux -L "$socket-$n" kill-server 2>/dev/null || true
    done
    for prefix in "$clone/build/win32/wineprefix" "$clone/build/win32/wineprefix-driver"; do
        if [ -f "$prefix/system.reg" ]; then
            WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
        fi
    done
    if [ $keep = yes ]; then
        echo "the clone stays in $clone"
    else
        rm -rf "$clone"
    fi
}
trap cleanup EXIT

git clone -q "$source_tree" "$clone"
cd "$clone"
log=$clone/walk.log
step=0
# say TEXT: a heading for the next command, as the README gives it.
say() {
    step=$((step + 1))
    echo "== $step. $*"
}
fail() {
    echo "FAIL at step $step: $1" >&2
    [ -f "$log" ] && tail -n 30 "$log" >&2
    exit 1
}
# run COMMAND...: a command run as it is, its output in the log.
run() {
    "$@" >"$log" 2>&1 || fail "'$*' exited with $?"
}
screen() { tm capture-pane -p -t walk | tr -d '\r'; }
wait_for() {
    for _ in $(seq 1 "${2:-300}"); do
        if screen | grep -qF -- "$1"; then
            return 0
        fi
        sleep 0.2
    done
    screen >"$log"
    fail "the screen never showed '$1'"
}
# interactive COMMAND: started in an 80 by 24 terminal; its exit status goes to the
# screen when it ends.
interactive() {
    tm kill-server 2>/dev/null || true
    servers=$((servers + 1))
    tm new-session -d -s walk -x 80 -y 24 "$1; echo \"exited with \$?\"; sleep 600"
}
keys() {
    tm send-keys -t walk "$@"
    sleep 0.5
}

say "bash tools/demo.sh (builds the native host and library)"
interactive "bash tools/demo.sh"
wait_for "VK-71 connected" 3000
keys q
wait_for "Disconnect returned 0"
wait_for "exited with 0"
[ -x build/native/bin/vk71-host.run ] && [ -f build/native/bin/PhoneVK71.so ] ||
    fail "demo.sh did not build the host and the library the README runs next"

say "bash tools/demo.sh --tour"
interactive "bash tools/demo.sh --tour"
wait_for "VK-71 connected" 600
wait_for "the tour is over" 200
keys q
wait_for "Disconnect returned 0"
wait_for "exited with 0"

say "bash tools/demo-wine.sh (builds the win32 host, DLL, driver and its tool)"
interactive "bash tools/demo-wine.sh"
wait_for "VK-71 connected" 6000
keys q
wait_for "exited with 0" 600
[ -f build/win32/bin/vk71-winedriver.exe ] || fail "demo-wine.sh did not build vk71-winedriver.exe"

say "bash tools/vm/usb-tests.sh --live native (builds what it needs, boots the USB machine)"
interactive "bash tools/vm/usb-tests.sh --live native"
wait_for "VK-71 connected" 6000
keys q
wait_for "exited with 0" 600

say "build/native/bin/vk71-host.run --self-test (no handset here: exit 1, saying what it saw)"
status=0
build/native/bin/vk71-host.run --self-test >"$log" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "^VK-71 self-test: FAIL: handset: not found" "$log" ||
    fail "the self-test without a handset exited with $status"

say "cmake --preset native && cmake --build --preset native -j 4 && ctest --preset native -j 4"
run bash -c "cmake --preset native && cmake --build --preset native -j 4 && ctest --preset native -j 4"

# Then docs/HOST.md, in its order.
say "tools/wine-run.sh build/win32/bin/vk71-host.exe"
interactive "tools/wine-run.sh build/win32/bin/vk71-host.exe"
wait_for "VK-71 connected" 600
keys C-c
wait_for "exited with 0" 300

say "build/native/bin/vk71-host.run --record build/session.script"
interactive "build/native/bin/vk71-host.run --record build/session.script"
wait_for "VK-71 connected"
wait_for "REC session.script"
keys i
wait_for "RINGING"
keys h
wait_for "in a call with"
keys 5
keys h
keys q
wait_for "exited with 0"

say "build/native/bin/vk71-host.run --script build/session.script"
run build/native/bin/vk71-host.run --script build/session.script
grep -q "^key 5 1$" "$log" || fail "the replay did not press 5"

say "bash tools/record-to-scenario.sh build/session.script hold-and-transfer"
run bash tools/record-to-scenario.sh build/session.script hold-and-transfer
[ -s tests/host/hold-and-transfer.expected ] || fail "no expected lines written"

say "build/native/bin/vk71-host.run --script FILE (a scenario of the suite)"
run build/native/bin/vk71-host.run --virtual-time --script tests/host/call.script
diff -q "$log" tests/host/call.expected >/dev/null || fail "call.script does not give call.expected"

say "--plugin build/native/bin/PhoneVK71.so"
printf 'callbacks\nconnect\nwait 200\ndescription\ndisconnect\n' >plugin.script
run build/native/bin/vk71-host.run --plugin build/native/bin/PhoneVK71.so --script plugin.script
grep -qx "result GetPhoneInterfaceDescription 1 0" "$log" || fail "the library gave no description"

say "the self-test under Wine with the virtual driver, as docs/HOST.md lists it"
(
    export WINEPREFIX=$PWD/build/win32/wineprefix-driver
    tool() { tools/wine-run.sh build/win32/bin/vk71-winedriver.exe "$@"; }
    tool list >"$log" 2>&1
    wineserver -k || true
    wineserver -p
    tool install >>"$log" 2>&1
    tools/wine-run.sh build/win32/bin/vk71-host.exe --self-test --plugin PhoneVK71.dll \
        >"$clone/self-test.txt" 2>&1 &
    host=$!
    for _ in $(seq 1 300); do
        grep -q "Press # for yes" "$clone/self-test.txt" && break
        sleep 0.1
    done
    tool show handset >>"$log" 2>&1
    grep -q "REGISTERED   NUMBER" "$log" || { echo "show drew no LCD" >>"$log"; kill $host; exit 1; }
    tool input handset '*' on-hook >>"$log" 2>&1
    tool input handset none on-hook >>"$log" 2>&1
    wait $host || true
    tool remove >>"$log" 2>&1
    wineserver -k
) || fail "the driver's self-test steps failed"

if [ $all = yes ]; then
    say "bash tools/test-all.sh"
    run bash tools/test-all.sh
    say "bash tools/release.sh"
    run bash tools/release.sh
    say "bash tools/bench.sh"
    run bash tools/bench.sh
fi
echo "README and docs/HOST.md walked: $step steps in order, each as they give it"
