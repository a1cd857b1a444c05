#!/usr/bin/env bash
# Turns a session recorded in the live view (vk71-host --record FILE) into a scenario of
# the test suite, which runs in virtual time with exact lines: tests/host/NAME.script,
# each wait replaced by the worker ticks it took, and tests/host/NAME.expected, what the
# host prints for it. Read the expected lines through before committing them: the test
# suite runs every script in tests/host/ as host_script_NAME (names that start with
# plugin or driver- run another way, see tests/CMakeLists.txt).
#   bash tools/record-to-scenario.sh RECORDING NAME [HOST]
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 RECORDING NAME [HOST]" >&2
    exit 2
fi
recording=$(realpath "$1")
name=$2
cd "$(dirname "$0")/.."
host=${3:-build/native/bin/vk71-host.run}
if grep -q '^wait ' "$recording" && ! grep -q '^# ticks ' "$recording"; then
    echo "$0: $1 counts no ticks (recorded with --plugin or --real-hid?):" \
        "replace its waits by ticks by hand" >&2
    exit 2
fi
script=tests/host/$name.script
{
    echo "# Recorded in the live view; each wait became the worker ticks it took."
    sed -e '/^wait /d' -e 's/^# ticks /ticks /' -e '/^#/d' "$recording"
} >"$script"
"$host" --virtual-time --script "$script" >"tests/host/$name.expected"
echo "wrote $script and tests/host/$name.expected"
echo "read the expected lines through; ctest runs it as host_script_$name"
