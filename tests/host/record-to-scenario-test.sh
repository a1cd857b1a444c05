#!/usr/bin/env bash
# tools/record-to-scenario.sh in a tree of its own: it turns a recording into a scenario,
# keeps an existing one without --force, writes nothing for a missing recording or one
# that does not replay, and names the bad line by its number in the recording.
#   record-to-scenario-test.sh HOST
set -euo pipefail
host=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/tools" "$tree/tests/host"
cp "$here/../../tools/record-to-scenario.sh" "$tree/tools/"
tool() { bash "$tree/tools/record-to-scenario.sh" "$@"; }
fail() {
    echo "FAIL: $1" >&2
    exit 1
}
# Runs the tool; status and its standard error in $status and $errors.
run() {
    status=0
    errors=$(tool "$@" 2>&1 >/dev/null) || status=$?
}
cat >"$tree/good.script" <<'SCRIPT'
# A session of vk71-host's live view; replay it with vk71-host --script FILE.
callbacks
connect
# log VK-71 connected
# ticks 3
wait 160
input none on-hook
# ticks 2
wait 110
key 5
# ticks 1
wait 50
disconnect
SCRIPT

run "$tree/none.script" call "$host"
[ $status -eq 2 ] && [[ $errors == *"no recording '$tree/none.script' to read"* ]] ||
    fail "a missing recording: exit $status, '$errors'"
[ -z "$(ls "$tree/tests/host")" ] || fail "a missing recording left $(ls "$tree/tests/host")"

run "$tree/good.script" made "$host"
[ $status -eq 0 ] || fail "a good recording: exit $status, '$errors'"
grep -qx "ticks 3" "$tree/tests/host/made.script" || fail "the waits did not become ticks"
grep -qx "key 5 1" "$tree/tests/host/made.expected" || fail "the expected lines lack key 5"

echo "keep" >"$tree/tests/host/made.expected"
run "$tree/good.script" made "$host"
[ $status -eq 2 ] && [[ $errors == *"made.script exists; --force replaces it"* ]] ||
    fail "an existing scenario: exit $status, '$errors'"
[ "$(cat "$tree/tests/host/made.expected")" = keep ] || fail "the scenario was overwritten"
run --force "$tree/good.script" made "$host"
[ $status -eq 0 ] && grep -qx "key 5 1" "$tree/tests/host/made.expected" ||
    fail "--force did not replace the scenario: exit $status, '$errors'"

# Line 7 of the recording is the bad one.
sed '7s/.*/key zz/' "$tree/good.script" >"$tree/bad.script"
run "$tree/bad.script" broken "$host"
[ $status -eq 1 ] || fail "a bad line: exit $status, '$errors'"
[[ $errors == *"$tree/bad.script:7: 'zz' is not a key"* ]] ||
    fail "the bad line is not named by its line in the recording: '$errors'"
[ ! -e "$tree/tests/host/broken.script" ] && [ ! -e "$tree/tests/host/broken.expected" ] ||
    fail "a recording that does not replay left files"
echo "record-to-scenario: writes, keeps, refuses and names lines as it should"
