#!/usr/bin/env bash
# The USB tests: both builds of the plug-in, loaded by path, on the VK-71 USB gadget in a
# virtual machine, through the kernel's own USB and HID drivers (tools/vm/usb-guest.sh
# says what each runs). One guest per build, both at once; the native and win32 presets
# must be built (it names what is missing before it boots). Fails, saying why, when a
# guest cannot start.
#   tools/vm/usb-tests.sh [native] [win32] [-- SCENARIO...]
# With --bench DIR, measures instead (vk71-usb-bench; tools/bench.sh does this) and
# writes DIR/usb_BUILD_latency.json and DIR/usb_BUILD_disconnect_held.json.
#   tools/vm/usb-tests.sh --bench DIR [native] [win32]
# With --live BUILD, builds what that build's live view runs, then boots one guest on
# this terminal with the stand-in host's live view of it on the gadget (Ctrl-A x ends
# the guest if the host hangs).
#   tools/vm/usb-tests.sh --live native|win32 [HOST ARGUMENT...]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
usage() {
    echo "usb-tests.sh: $1 (the usage is at the top of tools/vm/usb-tests.sh)" >&2
    exit 2
}
builds=()
bench_dir=
live=
# Every mistake is named here, before a kernel is fetched or a guest booted.
if [ "${1:-}" = --bench ]; then
    [ $# -ge 2 ] || usage "--bench needs a DIR for the results"
    bench_dir=$(cd "$2" 2>/dev/null && pwd) || usage "--bench: '$2' is not a directory"
    shift 2
elif [ "${1:-}" = --live ]; then
    case ${2:-} in
        native | win32) live=$2 ;;
        "") usage "--live needs a build: native or win32" ;;
        *) usage "--live takes native or win32, not '$2'" ;;
    esac
    shift 2
fi
while [ -z "$live" ] && [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
        native | win32) builds+=("$1") ;;
        *) usage "'$1' is neither a build (native, win32) nor an option (--bench, --live)" ;;
    esac
    shift
done
if [ -z "$live" ] && [ "${1:-}" = -- ]; then
    shift
    [ -z "$bench_dir" ] || [ $# -eq 0 ] || usage "--bench runs no scenarios"
    for scenario in "$@"; do
        [ -f "tests/host/$scenario.script" ] || usage "no scenario tests/host/$scenario.script"
    done
fi
[ ${#builds[@]} -gt 0 ] || builds=(native win32)
vm=$root/build/vm
# A guest's whole run: boot, four scenarios in real time (about a minute natively,
# more under Wine), and a margin for a loaded machine.
limit=420

# Wine's prefix for the guest of run NAME, $vm/wineprefix-NAME, made here where Wine
# starts in seconds: the HID bus's SDL backend off, so that it serves hidraw devices.
# Each run gets a new copy of the template, which the first run to need it makes.
wine_prefix() {
    local template=$vm/wineprefix-template prefix=$vm/wineprefix-$1
    mkdir -p "$vm"
    (
        flock 9
        if [ ! -f "$template/.complete" ]; then
            rm -rf "$template"
            mkdir -p "$template"
            (
                export WINEPREFIX=$template WINEARCH=win32 WINEDEBUG=-all
                export WINEDLLOVERRIDES="mscoree=;mshtml="
                wineboot -i >/dev/null 2>&1
                wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
                    /t REG_DWORD /d 0 /f >/dev/null 2>&1
                wineserver -w
            ) 9>&- || exit 1
            grep -q '"Enable SDL"=dword:00000000' "$template/system.reg" || exit 1
            touch "$template/.complete"
        fi
    ) 9>"$vm/wineprefix-template.lock" || return 1
    rm -rf "$prefix"
    # Linked, not copied (the prefix is large); Wine replaces its registry files when it
    # saves them, but they are copied all the same.
    cp -al "$template" "$prefix" &&
        for file in "$template"/*.reg; do
            rm -f "$prefix/${file##*/}" && cp -a "$file" "$prefix/"
        done
}

# What a guest runs, from this tree's builds: checked before anything boots.
needs() {
    local build=$1
    echo build/native/bin/vk71-gadget
    if [ "$build" = native ]; then
        echo build/native/bin/vk71-host.run build/native/bin/PhoneVK71.so
        [ -n "$bench_dir" ] && echo build/native/bin/vk71-usb-bench
    else
        echo build/win32/bin/vk71-host.exe build/win32/bin/PhoneVK71.dll
        [ -n "$bench_dir" ] && echo build/win32/bin/vk71-usb-bench.exe
    fi
}

if [ -n "$live" ]; then
    build=$live
    # The live view is a step of its own for a newcomer: it builds what it runs.
    . tools/setup.sh
    vk71_writable_tree native
    if [ "$build" = win32 ]; then vk71_install all; else vk71_install vm; fi || exit 1
    cmake --preset native >/dev/null && cmake --build --preset native --target vk71-host PhoneVK71 vk71-gadget ||
        { echo "FAILED: building the native host, library and gadget"; exit 1; }
    if [ "$build" = win32 ]; then
        cmake --preset win32 >/dev/null && cmake --build --preset win32 --target vk71-host PhoneVK71 ||
            { echo "FAILED: building the win32 host and DLL"; exit 1; }
    fi
    # A run's folder and prefix of its own, so that live views run side by side and
    # beside the tests; they go when it ends well.
    name=live-$build-$$
    args=(--name "$name" --timeout 3600 --cpus 2 --console)
    env=()
    if [ "$build" = win32 ]; then
        wine_prefix "$name" || { echo "FAILED: the Wine prefix for the guest could not be made"; exit 1; }
        args+=(--share "$vm/wineprefix-$name")
        env=(env "WINEPREFIX=$vm/wineprefix-$name")
    fi
    # Ctrl-C is the guest's (the terminal sends it there); this script waits for the end.
    trap : INT
    "$root/tools/vm/guest.sh" "${args[@]}" -- "${env[@]}" tools/vm/usb-guest.sh "$build" --live "$@"
    status=$?
    rm -rf "$vm/wineprefix-$name"
    if [ $status -eq 0 ]; then
        rm -rf "$vm/runs/$name"
    else
        echo "the run's folder stays: $vm/runs/$name" >&2
    fi
    exit $status
fi

# One test run at a time in a checkout: the runs' folders and prefixes have fixed names,
# which the bench reads.
mkdir -p "$vm"
exec 8>"$vm/usb-tests.lock"
flock -n 8 || {
    echo "FAILED: another run of the USB tests uses $vm (its runs usb-native, usb-win32):" \
        "try again when it is done" >&2
    exit 1
}

missing=()
for build in "${builds[@]}"; do
    for file in $(needs "$build"); do
        [ -f "$file" ] || missing+=("$file")
    done
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAILED: not built: ${missing[*]}" >&2
    echo "build them first: cmake --preset native && cmake --build --preset native" \
        "&& cmake --preset win32 && cmake --build --preset win32" >&2
    exit 1
fi

# The kernel and initramfs once, before the guests start at once: on a fresh machine
# each guest would otherwise fetch and unpack them at the same time into one place.
"$root/tools/vm/kernel.sh" >/dev/null || { echo "FAILED: no kernel for the guests"; exit 1; }

pids=()
for build in "${builds[@]}"; do
    args=(--name "usb-$build" --timeout "$limit" --cpus 2)
    if [ "$build" = win32 ]; then
        wine_prefix "usb-$build" || { echo "FAILED: the Wine prefix for the guest could not be made"; exit 1; }
        args+=(--share "$vm/wineprefix-usb-$build")
        env=(env "WINEPREFIX=$vm/wineprefix-usb-$build")
    else
        env=()
    fi
    what=("$@")
    [ -n "$bench_dir" ] && what=(--bench)
    "$root/tools/vm/guest.sh" "${args[@]}" -- "${env[@]}" tools/vm/usb-guest.sh "$build" "${what[@]}" \
        >"$vm/usb-$build.log" 2>&1 8>&- &
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null; wait' INT TERM
status=0
for i in "${!builds[@]}"; do
    wait "${pids[$i]}" || status=1
    build=${builds[$i]}
    if [ -n "$bench_dir" ]; then
        results=$vm/runs/usb-$build/bench.json
        for part in latency disconnect_held; do
            line=$([ $part = latency ] && echo 1 || echo 2)
            sed -n "${line}p" "$results" 2>/dev/null >"$bench_dir/usb_${build}_$part.json"
            [ -s "$bench_dir/usb_${build}_$part.json" ] ||
                echo '{"error": "not measured"}' >"$bench_dir/usb_${build}_$part.json"
        done
        cp "$vm/usb-$build.log" "$bench_dir/usb_$build.err"
        continue
    fi
    echo "== USB tests, $build build"
    cat "$vm/usb-$build.log"
done
exit $status
