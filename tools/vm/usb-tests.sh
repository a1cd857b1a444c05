#!/usr/bin/env bash
# The USB tests: both builds of the plug-in, loaded by path, on the VK-71 USB gadget in a
# virtual machine, through the kernel's own USB and HID drivers (tools/vm/usb-guest.sh
# says what each runs). One guest per build, both at once; the native and win32 presets
# must be built. Fails, saying why, when a guest cannot start.
#   tools/vm/usb-tests.sh [native] [win32] [-- SCENARIO...]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
builds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    builds+=("$1")
    shift
done
[ "${1:-}" = -- ] && shift
[ ${#builds[@]} -gt 0 ] || builds=(native win32)
vm=$root/build/vm
# A guest's whole run: boot, three scenarios in real time (about a minute natively,
# more under Wine), and a margin for a loaded machine.
limit=420

# Wine's prefix for the guest, made here where Wine starts in seconds: the HID bus's SDL
# backend off, so that it serves hidraw devices. Each run gets a new copy of it.
wine_prefix() {
    local template=$vm/wineprefix-template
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
        ) || return 1
        grep -q '"Enable SDL"=dword:00000000' "$template/system.reg" || return 1
        touch "$template/.complete"
    fi
    rm -rf "$vm/wineprefix-usb"
    # Linked, not copied (the prefix is large); Wine replaces its registry files when it
    # saves them, but they are copied all the same.
    cp -al "$template" "$vm/wineprefix-usb" &&
        for file in "$template"/*.reg; do
            rm -f "$vm/wineprefix-usb/${file##*/}" && cp -a "$file" "$vm/wineprefix-usb/"
        done
}

pids=()
for build in "${builds[@]}"; do
    args=(--name "usb-$build" --timeout "$limit" --cpus 2)
    if [ "$build" = win32 ]; then
        wine_prefix || { echo "FAILED: the Wine prefix for the guest could not be made"; exit 1; }
        args+=(--share "$vm/wineprefix-usb")
        env=(env "WINEPREFIX=$vm/wineprefix-usb")
    else
        env=()
    fi
    "$root/tools/vm/guest.sh" "${args[@]}" -- "${env[@]}" tools/vm/usb-guest.sh "$build" "$@" \
        >"$vm/usb-$build.log" 2>&1 &
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null; wait' INT TERM
status=0
for i in "${!builds[@]}"; do
    wait "${pids[$i]}" || status=1
    echo "== USB tests, ${builds[$i]} build"
    cat "$vm/usb-${builds[$i]}.log"
done
exit $status
