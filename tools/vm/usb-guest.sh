#!/usr/bin/env bash
# In the USB tests' guest (tools/vm/usb-tests.sh boots it): the host scenarios
# tests/host/usb-*.script through one build of the plug-in, loaded by path, on the
# VK-71 USB gadget. For each scenario vk71-gadget makes and plugs in a new gadget and
# plays the handset; the stand-in host drives the plug-in, which reaches the handset
# through the system's HID stack:
#   native  build/native/bin/PhoneVK71.so, through hidapi's hidraw backend and hidraw
#   win32   build/win32/bin/PhoneVK71.dll under Wine, through Wine's HID bus on hidraw;
#           WINEPREFIX is a prefix with the bus's SDL backend switched off, and udev's
#           daemon runs, as Wine hears of a replugged device only through its monitor
# Each scenario's output is compared as the driver scenarios' is (run-script.cmake). A
# scenario's line "# vk71-gadget serve OPTION..." gives its gadget those options.
# With --bench, vk71-usb-bench measures the library on the gadget instead, and its two
# lines of JSON go to VK71_VM_RUN/bench.json.
# With --live, the stand-in host's live view of the library on the gadget, on this
# terminal, with the virtual handset's keys.
#   tools/vm/usb-guest.sh native|win32 [--bench | --live | SCENARIO...]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$1
shift
bench=
live=
if [ "${1:-}" = --bench ]; then
    bench=1
    shift
elif [ "${1:-}" = --live ]; then
    live=1
    shift
fi
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(usb-call usb-replug usb-stall usb-numbered)
gadget=$root/build/native/bin/vk71-gadget
out=${VK71_VM_RUN:?run in the guest of tools/vm/guest.sh}
case $build in
    native)
        host=$root/build/native/bin/vk71-host.run
        plugin=$root/build/native/bin/PhoneVK71.so
        bench_program=$root/build/native/bin/vk71-usb-bench
        emulator=
        ;;
    win32)
        host=$root/build/win32/bin/vk71-host.exe
        plugin=$root/build/win32/bin/PhoneVK71.dll
        bench_program=$root/build/win32/bin/vk71-usb-bench.exe
        emulator=wine
        export WINEPREFIX=${WINEPREFIX:?a prefix from tools/vm/usb-tests.sh} WINEARCH=win32
        export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
        ;;
    *)
        echo "usage: $0 native|win32 [SCENARIO...]" >&2
        exit 2
        ;;
esac
for file in "$gadget" "$host" "$plugin"; do
    [ -f "$file" ] || { echo "FAILED: $file is missing (build the native and $build presets)"; exit 1; }
done

serving=
udevd=
stop() {
    if [ -n "$serving" ]; then
        kill "$serving" 2>/dev/null
        wait "$serving" 2>/dev/null
        serving=
    fi
}
finish() {
    stop
    [ "$build" = win32 ] && wineserver -k 2>/dev/null
    [ -n "$udevd" ] && udevadm control --exit 2>/dev/null
}
trap finish EXIT

if [ "$build" = win32 ]; then
    /lib/systemd/systemd-udevd --daemon 2>"$out/udevd.log" && udevd=1 ||
        { echo "FAILED: udev's daemon did not start"; exit 1; }
    # One server for every scenario, so that Wine's services start once.
    wineserver -p || { echo "FAILED: the Wine server did not start"; exit 1; }
    # The first program starts Wine's services, which keep its output open: apart from
    # the scenarios, whose output is read to its end.
    wine cmd /c exit </dev/null >/dev/null 2>&1 ||
        { echo "FAILED: Wine did not run a program in $WINEPREFIX"; exit 1; }
fi

# A new gadget, plugged in, for one scenario, with the options that follow the log;
# false, saying why, when it did not appear.
serve() {
    local log=$1
    shift
    "$gadget" serve "$@" >"$log" 2>&1 &
    serving=$!
    for _ in $(seq 100); do
        grep -q '^vk71-gadget: ready' "$log" && return 0
        kill -0 "$serving" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAILED: $build: the USB gadget did not appear:"
    sed 's/^/    /' "$log"
    stop
    return 1
}

if [ -n "$bench" ]; then
    serve "$out/$build-bench-gadget.log" || exit 1
    library=$plugin
    # Under Wine the root of the Linux file system is drive Z:.
    [ "$build" = win32 ] && library="Z:${plugin//\//\\}"
    $emulator "$bench_program" "$library" | tr -d '\r' >"$out/bench.json"
    status=${PIPESTATUS[0]}
    cat "$out/bench.json"
    exit "$status"
fi

if [ -n "$live" ]; then
    serve "$out/$build-live-gadget.log" || exit 1
    library=$plugin
    [ "$build" = win32 ] && library="Z:${plugin//\//\\}"
    $emulator "$host" --plugin "$library" --handset usb "$@"
    exit
fi

failed=()
for scenario in "${scenarios[@]}"; do
    started=$(date +%s)
    log=$out/$build-$scenario-gadget.log
    script=$root/tests/host/$scenario.script
    read -ra options <<<"$(sed -n 's/^# vk71-gadget serve //p' "$script" | head -n 1)"
    if ! serve "$log" "${options[@]}"; then
        failed+=("$scenario")
        continue
    fi
    expected=$root/tests/host/$scenario.$build.expected
    [ -f "$expected" ] || expected=$root/tests/host/$scenario.expected
    work=$out/$build-$scenario
    mkdir -p "$work"
    if (cd "$work" && cmake -DHOST="$host" "-DEMULATOR=$emulator" -DPLUGIN="$plugin" \
            -DHANDSET=usb -DSCRIPT="$script" -DEXPECTED="$expected" \
            -P "$root/tests/host/run-script.cmake") >"$work/result.log" 2>&1; then
        echo "passed: $build $scenario ($(($(date +%s) - started)) s)"
    else
        echo "FAILED: $build $scenario ($(($(date +%s) - started)) s):"
        sed 's/^/    /' "$work/result.log"
        echo "    the gadget's log: $log"
        failed+=("$scenario")
    fi
    stop
done
[ ${#failed[@]} -eq 0 ]
