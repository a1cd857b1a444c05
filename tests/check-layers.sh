#!/usr/bin/env bash
# The product's layers only look down: core uses nothing above it; hid, settings and
# worker use core (and worker uses hid); plugin uses them all. Shipped code never
# includes the simulator or the support library, and platform-neutral files never
# include windows.h. The support library (support/, shared by the tests and the bench)
# sits above the product and the simulator: it includes their headers by layer, as the
# tests and the bench do, and nothing of the programs that use it. The simulator (sim/)
# includes nothing of those programs either.
#   check-layers.sh PROJECT-ROOT
set -u
root=$1
src=$root/src
status=0
allowed() {
    case $1 in
        core) echo "core" ;;
        hid) echo "core hid" ;;
        settings) echo "core settings" ;;
        worker) echo "core hid worker" ;;
        plugin) echo "core hid settings worker plugin" ;;
        support) echo "core hid settings worker plugin sim support" ;;
    esac
}
# check DIR LAYER: every include with a folder in DIR's files names a layer LAYER may use.
check() {
    local dir=$1 ok
    ok=$(allowed "$2")
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
        if [[ " $ok " != *" $target "* ]]; then
            echo "$file includes $target/, above its layer: $line"
            status=1
        fi
    done < <(grep -H '#include "[^"]*/' "$dir"/* 2>/dev/null)
    for file in "$dir"/*; do
        case $file in *Win32*|*DllMain*) continue ;; esac
        if grep -q '#include <windows.h>' "$file"; then
            echo "$file is not a Windows file but includes windows.h"
            status=1
        fi
    done
}
for layer in core hid settings worker plugin; do
    check "$src/$layer" "$layer"
done
check "$root/support" support
# The simulator stands below the programs that use it: the tests, the bench and the
# stand-in host (whose tools, such as the driver's, share its pieces through sim/).
for dir in "$root/sim" "$root/sim"/*/; do
    if grep -H '#include "\(host\|tests\|bench\|support\)/' "${dir%/}"/* 2>/dev/null; then
        echo "the simulator in ${dir%/} includes a program's header, above its layer"
        status=1
    fi
done
exit $status
