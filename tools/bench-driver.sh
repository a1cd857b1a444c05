#!/usr/bin/env bash
# The shipped DLL through the virtual VK-71 driver under Wine: builds the win32 preset
# and runs driver_bench in a Wine prefix of its own, so that it can run beside the tests.
# A benchmark, not a test: it prints the key-to-lpKey latency's median and 99th
# percentile, with and without a ring report in the same ticks, Disconnect's median
# and maximum with the handset open, while it holds a write, and with a handset that
# takes each write after 900 ms, and the worker's wake-ups per second on Windows' HID
# stack, handset absent and open and idle.
#
#   bash tools/bench-driver.sh [PRESSES]     (300 presses each by default)
#   bash tools/bench-driver.sh DIR           (500 presses each; for tools/bench.sh: writes
#                                             DIR/driver_latency.json, _latency_ring.json,
#                                             _disconnect.json, _disconnect_held.json,
#                                             _disconnect_slow.json and _wakeups.json)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
vk71_install all
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target driver_bench vk71hid PhoneVK71
run() {
    VK71_DRIVER_PREFIX=$PWD/build/win32/wineprefix-bench \
        bash tests/win32/run-in-driver-prefix.sh build/win32/bin/driver_bench.exe "$@"
}
if [ $# -gt 0 ] && [ -d "$1" ]; then
    # One line for each case, in this order, until one fails: its line is its error.
    status=0
    out=$(run --json 500 | tr -d '\r') || status=$?
    line=0
    for part in driver_latency driver_latency_ring driver_disconnect driver_disconnect_held \
        driver_disconnect_slow driver_wakeups; do
        line=$((line + 1))
        sed -n "${line}p" <<<"$out" >"$1/$part.json"
        [ -s "$1/$part.json" ] || echo '{"error": "not measured"}' >"$1/$part.json"
    done
    [ "$status" -eq 0 ]
else
    run "$@"
fi
