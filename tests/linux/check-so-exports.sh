#!/usr/bin/env bash
# Reads the .so's dynamic symbol table: it defines exactly the twelve entry points,
# and nothing else (no instance of a standard library template, nothing of the
# plug-in's own).
set -euo pipefail
so=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

exports=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort)
expected=$(sort <<'LIST'
Connect
Disconnect
GetPhoneCapabilities
GetPhoneInterfaceDescription
GetPhoneSettings
Ring
SavePhoneSettings
SetCallState
SetCallbacks
SetRegistrationState
ShowSettings
SomeFunction
LIST
)
[ "$exports" = "$expected" ] || fail "exports differ (< wanted, > exported):
$(diff <(echo "$expected") <(echo "$exports") | grep '^[<>]' | c++filt)"
echo ".so exports: exactly the 12 entry points"
