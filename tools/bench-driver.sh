#!/usr/bin/env bash
# Key-to-lpKey latency of the shipped DLL through the virtual VK-71 driver under Wine:
# builds the win32 preset and runs driver_bench in a Wine prefix of its own, so that it
# can run beside the tests.
# A benchmark, not a test: it prints the median and 99th percentile, with and without a
# ring report in the same ticks.
#
#   bash tools/bench-driver.sh [PRESSES]     (300 presses each by default)
#   bash tools/bench-driver.sh DIR           (500 presses each; for tools/bench.sh: writes
#                                             DIR/driver_latency.json and _ring.json)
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
    out=$(run --json 500 | tr -d '\r')
    sed -n 1p <<<"$out" >"$1/driver_latency.json"
    sed -n 2p <<<"$out" >"$1/driver_latency_ring.json"
    [ -s "$1/driver_latency_ring.json" ]
else
    run "$@"
fi
