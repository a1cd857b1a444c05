#!/usr/bin/env bash
# Runs a Windows program that installs the virtual VK-71 driver, in a Wine prefix of its
# own beside the shared one (build/win32/wineprefix-driver, or VK71_DRIVER_PREFIX), and
# stops that prefix's Wine server before and after: a driver that an earlier run left
# loaded keeps its file until the server stops, and nothing of this run stays behind.
set -u
exe=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$(dirname "$exe")/.." && pwd)
export WINEPREFIX=${VK71_DRIVER_PREFIX:-$build_dir/wineprefix-driver}
export WINEDEBUG=-all
stop_server() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    return 0
}
stop_server
bash "$here/../../tools/wine-run.sh" "$exe" "$@"
status=$?
stop_server
exit $status
