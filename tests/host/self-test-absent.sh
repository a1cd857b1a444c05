#!/usr/bin/env bash
# vk71-host --self-test where no VK-71 is plugged in: it exits with 1, and its last line,
# the verdict, says what the search saw.
#   self-test-absent.sh HOST [ARGS...]     (HOST may be an emulator and its program)
set -uo pipefail
out=$("$@" --self-test 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
verdict=$(printf '%s\n' "$out" | tail -n 1)
pattern='^VK-71 self-test: FAIL: handset: not found \([0-9]+ HID devices?, none with vendor 0x04B4 and product 0x0302\)$'
if [ "$status" -ne 1 ] || ! [[ $verdict =~ $pattern ]]; then
    echo "FAIL: exit $status, the self-test printed:" >&2
    printf '%s\n' "$out" >&2
    exit 1
fi
echo "exit 1: $verdict"
