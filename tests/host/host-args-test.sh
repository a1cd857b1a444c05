#!/usr/bin/env bash
# vk71-host's command line as a newcomer gets it wrong: each mistake is refused with
# exit 2 and one line that names it; --help fits an 80 by 24 terminal and lists the key
# table; --record keeps a file that exists.
#   host-args-test.sh HOST [ARGS...]     (HOST may be an emulator and its program)
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $1" >&2
    failed=1
}
# refused WHAT ARGS...: exit 2 and one line on standard error that holds WHAT.
refused() {
    local what=$1 out status
    shift
    out=$("$@" 2>&1 >/dev/null </dev/null | tr -d '\r')
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 2 ] || [ "$(printf '%s\n' "$out" | grep -c .)" -ne 1 ] ||
        [[ $out != *"$what"* ]]; then
        fail "'${*:2}': exit $status, not 2 with one line naming '$what':"$'\n'"$out"
    fi
}
host=("$@")
refused "--script needs a FILE" "${host[@]}" --script
refused "--record needs the FILE" "${host[@]}" --record
refused "--plugin needs the PATH" "${host[@]}" --plugin
refused "unknown argument '--nonsense'" "${host[@]}" --nonsense
refused "--script given twice" "${host[@]}" --script a --script b
refused "--real-hid goes without --plugin" "${host[@]}" --real-hid --plugin x
refused "--handset takes virtual, wine-driver or usb, not 'usb-stick'" "${host[@]}" --handset usb-stick
refused "--force goes with --record" "${host[@]}" --force
refused "cannot read the script '$work/none'" "${host[@]}" --script "$work/none"
refused "no-such-plugin" "${host[@]}" --plugin "$work/no-such-plugin" --script -
echo "mine" >"$work/taken.script"
refused "exists: --force overwrites it" "${host[@]}" --record "$work/taken.script"
[ "$(cat "$work/taken.script")" = mine ] || fail "--record overwrote a file without --force"
printf 'input 5 sideways\n' >"$work/bad.script"
refused "line 1: 'sideways' is not on-hook, lifted" "${host[@]}" --script "$work/bad.script"

version=$("${host[@]}" --version | tr -d '\r')
[[ $version =~ ^vk71-host\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
help=$("${host[@]}" --help | tr -d '\r')
lines=$(printf '%s\n' "$help" | wc -l)
widest=$(printf '%s\n' "$help" | awk '{ if (length($0) > w) w = length($0) } END { print w }')
[ "$lines" -le 23 ] || fail "--help has $lines lines: with the prompt it leaves 24"
[ "$widest" -le 80 ] || fail "--help is $widest columns wide"
for entry in "5=0x09/5" "#=0x14/11" "side1=0x01/14[x]" "on-hook=0 lifted=1"; do
    [[ $help == *"$entry"* ]] || fail "--help does not list $entry"
done
# The key table of docs/HOST.md says what --help says, which the plug-in's keyMap gives.
if [ -n "${VK71_KEY_TABLE:-}" ]; then
    readme_keys=$(awk -F'|' '
        $2 ~ /^ key / { for (i = 3; i < NF; ++i) { k = $i; gsub(/[ `]/, "", k); key[i] = k } }
        $2 ~ /^ raw code / { for (i = 3; i < NF; ++i) { r = $i; gsub(/ /, "", r); raw[i] = r } }
        $2 ~ /^ host key code / {
            for (i = 3; i < NF; ++i) { h = $i; gsub(/ /, "", h); print key[i] "=" raw[i] "/" h }
        }' "$VK71_KEY_TABLE" | sort)
    help_keys=$(printf '%s\n' "$help" | grep -oE '[^ ]+=0x[0-9A-F]{2}/[0-9]+' | sort)
    [ -n "$readme_keys" ] && [ "$readme_keys" = "$help_keys" ] ||
        fail "docs/HOST.md's key table differs from --help's:"$'\n'"$(diff <(echo "$readme_keys") <(echo "$help_keys"))"
fi
[ $failed -eq 0 ] && echo "bad arguments refused by name; --help is $lines lines of at most $widest columns"
exit $failed
