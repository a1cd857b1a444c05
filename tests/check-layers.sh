#!/usr/bin/env bash
# The product's layers only look down: core uses nothing above it; hid, settings and
# worker use core (and worker uses hid); plugin uses them all. Shipped code never
# includes the simulator, and platform-neutral files never include windows.h.
set -u
src=$1
status=0
allowed() {
    case $1 in
        core) echo "core" ;;
        hid) echo "core hid" ;;
        settings) echo "core settings" ;;
        worker) echo "core hid worker" ;;
        plugin) echo "core hid settings worker plugin" ;;
    esac
}
for dir in core hid settings worker plugin; do
    ok=$(allowed "$dir")
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
        if [[ " $ok " != *" $target "* ]]; then
            echo "$file includes $target/, above its layer: $line"
            status=1
        fi
    done < <(grep -H '#include "[^"]*/' "$src/$dir"/* 2>/dev/null)
    for file in "$src/$dir"/*; do
        case $file in *Win32*|*DllMain*) continue ;; esac
        if grep -q '#include <windows.h>' "$file"; then
            echo "$file is not a Windows file but includes windows.h"
            status=1
        fi
    done
done
exit $status
