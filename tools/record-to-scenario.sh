#!/usr/bin/env bash
# Turns a session recorded in the live view (vk71-host --record FILE) into a scenario of
# the test suite, which runs in virtual time with exact lines: tests/host/NAME.script,
# each wait replaced by the worker ticks it took, and tests/host/NAME.expected, what the
# host prints for it. Read the expected lines through before committing them: the test
# suite runs every script in tests/host/ as host_script_NAME (names that start with
# plugin or driver- run another way, see tests/CMakeLists.txt). An existing scenario is
# kept unless --force is given; nothing is written when the recording does not replay.
#   bash tools/record-to-scenario.sh [--force] RECORDING NAME [HOST]
set -euo pipefail
usage="usage: bash tools/record-to-scenario.sh [--force] RECORDING NAME [HOST]"
force=no
if [ "${1:-}" = --force ]; then
    force=yes
    shift
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "$usage" >&2
    exit 2
fi
me=tools/record-to-scenario.sh
if [ ! -f "$1" ] || [ ! -r "$1" ]; then
    echo "$me: no recording '$1' to read (vk71-host --record FILE makes one)" >&2
    exit 2
fi
recording=$(realpath "$1")
name=$2
if ! [[ $name =~ ^[a-z0-9][a-z0-9-]*$ ]]; then
    echo "$me: '$name' is no scenario name: lower-case letters, digits and '-'" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
host=${3:-build/native/bin/vk71-host.run}
if [ ! -x "$host" ]; then
    echo "$me: no host at $host; bash tools/demo.sh builds it (or:" \
        "cmake --preset native && cmake --build --preset native --target vk71-host)" >&2
    exit 2
fi
script=tests/host/$name.script
expected=tests/host/$name.expected
if [ $force = no ]; then
    for file in "$script" "$expected"; do
        if [ -e "$file" ]; then
            echo "$me: $file exists; --force replaces it" >&2
            exit 2
        fi
    done
fi
if grep -q '^wait ' "$recording" && ! grep -q '^# ticks ' "$recording"; then
    echo "$me: $1 counts no ticks (recorded with --plugin or --real-hid?):" \
        "replace its waits by ticks by hand" >&2
    exit 2
fi
# Written beside the scenario first, and put in place only once the host has run it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scenario's lines, and for each the line of the recording it came from.
awk -v script="$work/script" -v lines="$work/lines" '
    BEGIN {
        print "# Recorded in the live view; each wait became the worker ticks it took." >script
        print 0 >lines
    }
    /^wait / { next }
    /^# ticks / { sub(/^# /, ""); print >script; print NR >lines; next }
    /^#/ { next }
    { print >script; print NR >lines }
' "$recording"
status=0
"$host" --virtual-time --script "$work/script" >"$work/expected" 2>"$work/errors" || status=$?
if [ $status -ne 0 ]; then
    # The host numbers the scenario's lines; the person has the recording in front of them.
    awk -v recording="$1" 'NR == FNR { from[FNR] = $0; next }
        match($0, /^vk71-host: line [0-9]+: /) {
            n = substr($0, 17, RLENGTH - 18) + 0
            print recording ":" from[n] ": " substr($0, RLENGTH + 1); next
        }
        { print }' "$work/lines" "$work/errors" >&2
    echo "$me: the recording does not replay (the host exited with $status); nothing written" >&2
    exit 1
fi
cat "$work/errors" >&2
mv "$work/script" "$script"
mv "$work/expected" "$expected"
echo "wrote $script and $expected"
# A build looks for new scripts (the suite's list is made when CMake configures); a
# ctest run on its own does not.
echo "read the expected lines through; it becomes the test host_script_$name at the next" \
    "build: cmake --build --preset native && ctest --preset native -R '^host_script_$name\$'"
