#!/usr/bin/env bash
# vk71-host --self-test through the shipped DLL on the virtual VK-71 driver under Wine,
# with this script standing in for the person: it watches the prompts, looks at what
# the handset received as the person would look at its LCD and listen for its ringer,
# and answers with key presses and hook moves queued at the driver by
# vk71-winedriver.exe, in the same Wine session as the host (a persistent Wine server,
# so that the driver keeps its state between the tool's runs). First with only another
# vendor's device plugged in, then with the VK-71 too.
#   self-test-driver.sh BIN      (the win32 build's bin folder)
# The prefix is the driver's own, build/win32/wineprefix-driver (or VK71_DRIVER_PREFIX).
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../tools/wine-run.sh
export WINEPREFIX=${VK71_DRIVER_PREFIX:-$(dirname "$bin")/wineprefix-driver}
work=$(mktemp -d)
host_pid=

tool() { bash "$wine_run" "$bin/vk71-winedriver.exe" "$@" | tr -d '\r'; }
stop_server() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    return 0
}
cleanup() {
    if [ -n "$host_pid" ]; then
        kill "$host_pid" 2>/dev/null || true
    fi
    tool remove >/dev/null 2>&1 || true
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT
# A persistent server would outlive a test stopped at its time limit.
trap 'exit 1' TERM INT

fail() {
    echo "FAIL: $1" >&2
    if [ -f "$work/out.txt" ]; then
        echo "the self-test printed:" >&2
        tr -d '\r' <"$work/out.txt" >&2
    fi
    exit 1
}

# The prefix is made by the first Wine program; then the server is started anew as a
# persistent one, which keeps the driver loaded while no program runs.
tool list >/dev/null
stop_server
wineserver -p

dll="Z:$(printf '%s' "$bin/PhoneVK71.dll" | tr / '\\')"
self_test() { bash "$wine_run" "$bin/vk71-host.exe" --self-test --plugin "$dll"; }

# --- No VK-71: the verdict names what the search saw.
tool install other >/dev/null
devices=$(tool list | grep -c .)
status=0
self_test >"$work/out.txt" 2>&1 || status=$?
[ $status -eq 1 ] || fail "without the VK-71 the self-test exited with $status, not 1"
verdict="VK-71 self-test: FAIL: handset: not found ($devices HID devices, none with vendor 0x04B4 and product 0x0302)"
[ "$(tr -d '\r' <"$work/out.txt" | tail -n 1)" = "$verdict" ] ||
    fail "without the VK-71 the last line is not '$verdict'"
echo "without the VK-71: exit 1, '$verdict'"

# --- The VK-71 behind the other device: everything answered as it should be.
tool plug handset >/dev/null
self_test >"$work/out.txt" 2>&1 &
host_pid=$!

printed() { tr -d '\r' <"$work/out.txt"; }
# Waits until the text has been printed count times.
wait_for() {
    local text=$1 count=${2:-1}
    for _ in $(seq 1 300); do
        if [ "$(printed | grep -cF -- "$text")" -ge "$count" ]; then
            return 0
        fi
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "the self-test never printed '$text' ($count times)"
}

# What the handset received, one report a line as the tool prints it: the report id,
# then the payload, in hex.
outputs() { tool outputs handset >>"$work/outputs.txt"; }
received() { grep -nxF -- "$1" "$work/outputs.txt" | cut -d: -f1; }
zeros() { for _ in $(seq 1 "$1"); do printf ' 00'; done; }
# The number line's segments of a digit, as the number line's byte takes them.
segments() {
    local table=(EB 60 C7 E5 6C AD AF E0 EF ED)
    printf '%s' "${table[$1]}"
}
# The display frame of a call with the registered mark lit: the text's first character
# in the last byte.
number_frame() {
    local text=$1 i
    printf '00 03 11%s 11%s' "$(zeros 15)" "$(zeros 5)"
    for ((i = 9; i >= 0; i--)); do
        printf ' %s' "$(segments "${text:i:1}")"
    done
    echo
}
ring_report() { echo "00 01 $1 11$(zeros 30)"; }
# Whether the reports arrived in this order (others may come between them).
arrived_in_order() {
    local last=0 line at
    for line in "$@"; do
        at=$(received "$line" | awk -v after="$last" '$1 > after { print; exit }')
        [ -n "$at" ] || return 1
        last=$at
    done
}
# Waits (a moment: the worker writes on its next tick) until the check holds.
see() {
    for _ in $(seq 1 50); do
        outputs
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# The last report is the clock: the date's '-', both clock marks, the registered mark,
# not the number mark. Payload byte k is field k + 1, behind the report id.
clock_shown() {
    local -a b
    read -r -a b <<<"$(tail -n 1 "$work/outputs.txt")"
    [ ${#b[@]} -eq 34 ] && [ "${b[1]}" = 03 ] &&
        (((0x${b[21]} & 0xFE) == 0x40 && (0x${b[26]} & 0x10) && (0x${b[27]} & 0x10))) &&
        (((0x${b[18]} & 0x11) == 0x10))
}
press() {
    tool input handset "$1" 0
    tool input handset 0 0
}
question="Press # for yes, * for no"
# The raw code that the handset's # key sends, written as the device has it on purpose:
# the script stands in for a person's finger, not for the plug-in's key table.
yes() { press 0x14; }

wait_for "[1/7]"
wait_for "$question" 1
see arrived_in_order "$(number_frame 8888888888)" || fail "no frame with every segment lit"
yes

wait_for "$question" 2
sweep=()
for first in 0 1 2 3 4 5 6 7 8 9; do
    text=
    for position in 0 1 2 3 4 5 6 7 8 9; do
        text+=$(((first + position) % 10))
    done
    sweep+=("$(number_frame "$text")")
done
see arrived_in_order "${sweep[@]}" || fail "the digits did not step through every position"
yes

wait_for "$question" 3
see clock_shown || fail "the clock is not shown: $(tail -n 1 "$work/outputs.txt")"
yes

wait_for "$question" 4
see arrived_in_order "$(ring_report FF)" "$(ring_report 00)" || fail "the handset did not ring"
yes

# Each key in the prompt's order, by the handset's raw code: 0 to 9, *, #, side keys 1 to 4
# (the test's own list, apart from the worker's keyMap on purpose).
wait_for "[6/7]"
n=0
for raw in 0x15 0x04 0x03 0x02 0x0A 0x09 0x08 0x10 0x0F 0x0E 0x16 0x14 0x01 0x07 0x0D 0x13; do
    press $raw
    n=$((n + 1))
    wait_for "($n of 16)"
done

wait_for "[7/7]"
tool input handset 0 1
wait_for "got lifted"
tool input handset 0 0
wait_for "got put back"

status=0
wait "$host_pid" || status=$?
host_pid=
[ $status -eq 0 ] || fail "the self-test exited with $status, not 0"
verdict="VK-71 self-test: PASS (handset, segments, digits, clock, ringer, keys and hook)"
[ "$(printed | tail -n 1)" = "$verdict" ] || fail "the last line is not '$verdict'"
outputs
[ "$(tail -n 1 "$work/outputs.txt")" = "00 03 11$(zeros 31)" ] ||
    fail "the LCD was not blanked at the end"
echo "with the VK-71: exit 0, '$verdict'"
