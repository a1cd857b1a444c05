#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a prefix inside the build tree.
# CTest uses it as the emulator of the win32 build.
set -eu
if [ $# -lt 1 ]; then
    echo "usage: tools/wine-run.sh PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi
exe=$1
shift
# A program named by path must be there: Wine would only say c0000135, after making a
# prefix.
if [[ $exe == */* ]] && [ ! -f "$exe" ]; then
    case $exe in
        *vk71-host.exe | *vk71-winedriver.exe | *PhoneVK71.dll)
            how="bash tools/demo-wine.sh builds it (or: cmake --preset win32 && cmake --build --preset win32)" ;;
        *) how="build the win32 preset: cmake --preset win32 && cmake --build --preset win32" ;;
    esac
    echo "tools/wine-run.sh: $exe does not exist; $how" >&2
    exit 2
fi
build_dir=${VK71_WINE_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/win32}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
# VK71_WINE_DLL_OVERRIDES adds a test's own, such as hid=n,b.
export WINEDLLOVERRIDES="mscoree=;mshtml=${VK71_WINE_DLL_OVERRIDES:+;$VK71_WINE_DLL_OVERRIDES}"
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
