#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a prefix inside the build tree.
# CTest uses it as the emulator of the win32 build.
set -eu
exe=$1
shift
build_dir=${VK71_WINE_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/win32}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
# The first program to arrive creates the prefix; the others wait for it.
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
    fi
) 9>"$WINEPREFIX/.init.lock"
exec wine "$exe" "$@"
