#!/usr/bin/env bash
# Runs a Windows program that installs the virtual VK-71 driver, in a Wine prefix of its
# own beside the shared one (build/win32/wineprefix-driver, or VK71_DRIVER_PREFIX), and
# stops that prefix's Wine server before and after: a driver that an earlier run left
# loaded keeps its file until the server stops, and nothing of this run stays behind.
# Stopping the server would end another run in the same prefix (a second demo), so a
# second run is refused while one is under way.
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
mkdir -p "$WINEPREFIX"
exec 8>"$WINEPREFIX.lock"
if ! flock -n 8; then
    echo "run-in-driver-prefix.sh: another program runs in the Wine prefix $WINEPREFIX" \
        "(a demo, or the driver tests); this one would end it: try again when it is done" >&2
    exit 1
fi
stop_server 8>&-
# Wine and its server do not hold the lock: only this run does.
bash "$here/../../tools/wine-run.sh" "$exe" "$@" 8>&-
status=$?
stop_server 8>&-
exit $status
