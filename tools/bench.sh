#!/usr/bin/env bash
# The plug-in's costs, measured: builds the native and win32 presets' plug-in and
# bench program, runs every measurement (about seven minutes, each one's start and end
# said as it goes), prints one table and writes the same figures to
# build/bench/results.json (the table to results.txt and, as markdown, results.md, each
# measurement's own output to build/bench/parts/), and puts the markdown table into
# docs/COSTS.md, between its costs markers.
#
# The Linux measurements run side by side: each is its own process and mostly sleeps,
# so their CPU times do not mix. The Wine ones run one after another on a Wine server
# of their own, whose CPU time they measure too.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
vk71_install all

jobs=$(nproc)
for preset in native win32; do
    echo "== building $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" --target PhoneVK71 vk71_bench
done

out=build/bench
parts=$out/parts
rm -rf "$parts"
mkdir -p "$parts"
bench=build/native/bin/vk71-bench.run
so=build/native/bin/PhoneVK71.so
dll=build/win32/bin/PhoneVK71.dll

# The machine and the libraries' sizes.
cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit="$commit+changes"
printf '{"nproc": %d, "cpu": "%s", "kernel": "%s", "wine": "%s", "commit": "%s", "date": "%s"}\n' \
    "$(nproc)" "$cpu" "$(uname -r)" "$(wine --version)" "$commit" "$(date -u +%Y-%m-%dT%H:%MZ)" \
    >"$parts/machine.json"
strip -o "$out/PhoneVK71.stripped.so" "$so"
i686-w64-mingw32-strip -o "$out/PhoneVK71.stripped.dll" "$dll"
printf '{"so_bytes": %d, "so_stripped_bytes": %d, "dll_bytes": %d, "dll_stripped_bytes": %d}\n' \
    "$(stat -c %s "$so")" "$(stat -c %s "$out/PhoneVK71.stripped.so")" \
    "$(stat -c %s "$dll")" "$(stat -c %s "$out/PhoneVK71.stripped.dll")" >"$parts/sizes.json"
rm -f "$out/PhoneVK71.stripped.so" "$out/PhoneVK71.stripped.dll"

# What each measurement is, for the lines that say it has begun and ended.
declare -A about=(
    [native_load]="load to the worker's first lines, 5 fresh processes"
    [native_alloc]="allocations per tick and per host call"
    [native_latency]="key to lpKey, 500 presses and releases"
    [native_disconnect]="Disconnect, 100 calls"
    [native_latency_ring]="key to lpKey with a ring report in every tick"
    [native_burst]="a burst of 20 presses and releases, then a flood"
    [native_burst_ring]="the burst and the flood with a ring report in every tick"
    [native_cpu]="CPU, context switches and wake-ups: absent and idle, about 100 s"
    [wine_alloc]="allocations under Wine"
    [wine_load]="load to the worker's first lines under Wine, 5 processes"
    [wine_cpu]="CPU under Wine and its server, about 130 s"
)
started=$SECONDS
# begun NAME / ended NAME: said as it goes, since some parts take minutes.
begun() { echo "   $(printf '%4d' $((SECONDS - started))) s  measuring $1: ${about[$1]:-}"; }
ended() {
    local what=done
    [ -s "$parts/$1.json" ] && ! grep -q '"error"' "$parts/$1.json" || what="FAILED (see $parts/$1.err)"
    echo "   $(printf '%4d' $((SECONDS - started))) s  $1 $what"
}
# run NAME COMMAND...: one measurement, its JSON into the part NAME.
run() {
    local name=$1
    shift
    begun "$name"
    "$@" >"$parts/$name.json" 2>"$parts/$name.err" || true
    ended "$name"
}
# runs NAME COUNT COMMAND...: COUNT fresh processes, their JSON as one array.
runs() {
    local name=$1 count=$2 i
    shift 2
    begun "$name"
    {
        echo '['
        for ((i = 0; i < count; ++i)); do
            [ "$i" -eq 0 ] || echo ','
            "$@" 2>>"$parts/$name.err" || echo '{"error": "the run failed"}'
        done
        echo ']'
    } >"$parts/$name.json"
    ended "$name"
}

echo "== measuring on Linux"
# The loads first, alone: a thread's start is slower while other programs start.
runs native_load 5 "$bench" load
run native_alloc "$bench" alloc
pids=()
(run native_latency "$bench" latency --presses 500 && run native_disconnect "$bench" disconnect --calls 100) &
pids+=($!)
(run native_latency_ring "$bench" latency --presses 500 --ring &&
    run native_burst "$bench" burst && run native_burst_ring "$bench" burst --ring) &
pids+=($!)
run native_cpu "$bench" cpu --baseline 30 --attempts 7 --idle 30 &
pids+=($!)

echo "== measuring under Wine"
export WINEPREFIX=$PWD/build/win32/wineprefix
# Under Wine the program cannot learn its own Linux process id: the shell's, which
# exec hands on to Wine, goes in as --linux-pid.
wine_bench() {
    bash -c 'exec tools/wine-run.sh build/win32/bin/vk71-bench.exe "$@" --linux-pid $$' wine_bench "$@"
}
run wine_alloc wine_bench alloc  # also creates the prefix on the first run
# A Wine server of this script's own, so that its CPU time is the plug-in's and Wine's
# own services' alone (the baseline measures the latter).
timeout 60 wineserver -w || {
    echo "a Wine server still runs for $WINEPREFIX; stop it with: WINEPREFIX=$WINEPREFIX wineserver -k" >&2
    exit 1
}
wineserver -f -p &
wineserver=$!
# SIGINT makes the server end Wine's own services in the prefix as it goes.
stop_wineserver() {
    kill -INT "$wineserver" 2>/dev/null || true
    wait "$wineserver" 2>/dev/null || true
}
trap stop_wineserver EXIT
sleep 1  # its socket in place before the first program looks for a server
kill -0 "$wineserver" || { echo "the Wine server did not start" >&2; exit 1; }
runs wine_load 5 wine_bench load
# The server saves the registry every 30 s when something changed it, as a program's
# start does: the measurement waits for that save before its windows begin.
run wine_cpu wine_bench cpu --settle 31 --baseline 30 --attempts 7 --idle 30 --wineserver "$wineserver"
stop_wineserver
trap - EXIT

# HOOK for the Wine virtual HID driver (built apart from this script): when
# tools/bench-driver.sh exists, it is given the parts folder and writes
# driver_latency.json and driver_latency_ring.json there, each with a "press_ms" summary
# as `vk71-bench latency` gives it, and driver_disconnect.json,
# driver_disconnect_held.json and driver_disconnect_slow.json (the handset open; holding
# a write; taking each write after 900 ms), each with an "ms"
# summary as `vk71-bench disconnect` gives it, and driver_wakeups.json (the worker's
# wake-ups per second on Windows' HID stack, absent and open and idle); without it the
# table's driver rows read n/a.
if [ -x tools/bench-driver.sh ]; then
    echo "== measuring through the Wine virtual HID driver"
    tools/bench-driver.sh "$parts" || echo "the driver's measurement failed" >"$parts/driver_latency.err"
fi

echo "== waiting for the Linux measurements"
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

# Both builds on the VK-71 USB gadget in a virtual machine (about a minute and a half,
# under emulation), once the other measurements are done, as its guests take four cores.
echo "== measuring on the USB handset in a virtual machine"
cmake --build --preset native -j "$jobs" --target vk71-gadget vk71_usb_bench
cmake --build --preset win32 -j "$jobs" --target vk71_usb_bench
bash tools/vm/usb-tests.sh --bench "$parts" || true
# A part failed when it is empty or tells of an error.
failed=()
for part in "$parts"/*.json; do
    if [ ! -s "$part" ] || grep -q '"error"' "$part"; then
        failed+=("$(basename "$part" .json)")
    fi
done
find "$parts" -name '*.err' -empty -delete

named=()
for part in "$parts"/*.json; do
    named+=("$(basename "$part" .json)=$part")
done
echo
"$bench" report --out "$out/results.json" --markdown "$out/results.md" "${named[@]}" |
    tee "$out/results.txt"
echo
echo "Figures: $out/results.json"
# The Costs table is these results, so that it cannot drift from what the bench
# prints: the lines between its two markers are replaced.
costs=docs/COSTS.md
begin='<!-- costs: begin, written by tools/bench.sh -->'
end='<!-- costs: end -->'
if grep -qxF "$begin" "$costs" && grep -qxF "$end" "$costs"; then
    awk -v begin="$begin" -v end="$end" -v table="$out/results.md" '
        $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
        $0 == end { skip = 0 }
        !skip' "$costs" >"$out/COSTS.md"
    mv "$out/COSTS.md" "$costs"
    echo "$costs: its table is now these results (git diff $costs)"
else
    echo "$costs has no costs markers: its table is left as it is" >&2
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]} (see $parts/*.err)"
    exit 1
fi
