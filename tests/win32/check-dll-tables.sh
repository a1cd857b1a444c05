#!/usr/bin/env bash
# Reads the DLL's headers: PE32 for i386, its export name, exactly the twelve entry
# points under their plain names and eleven decorated twins at the same addresses, and
# imports from Windows system libraries only.
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail() { echo "FAIL: $*" >&2; exit 1; }

file -b "$dll" | grep -q '^PE32 executable (DLL).*Intel 80386' || fail "not a PE32 i386 DLL: $(file -b "$dll")"
headers=$("$objdump" -p "$dll")

grep -q '^Name[[:space:]].*PhoneVK71\.dll$' <<<"$headers" || fail "export directory does not name PhoneVK71.dll"

# Export name table: "[ n] Name" rows after the "[Ordinal/Name Pointer] Table" heading.
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF; next} on && !/^\t\[/ {on=0}' <<<"$headers" | sort)
expected=$(cat <<'LIST' | sort
Connect
Connect@0
Disconnect
Disconnect@0
GetPhoneCapabilities
GetPhoneCapabilities@4
GetPhoneInterfaceDescription
GetPhoneInterfaceDescription@4
GetPhoneSettings
GetPhoneSettings@4
Ring
Ring@4
SavePhoneSettings
SavePhoneSettings@4
SetCallState
SetCallState@8
SetCallbacks
SetCallbacks@16
SetRegistrationState
SetRegistrationState@4
ShowSettings
ShowSettings@4
SomeFunction
LIST
)
[ "$exports" = "$expected" ] || fail "exports differ:\n$(diff <(echo "$expected") <(echo "$exports"))"

# Each decorated name leads to the same address as its plain twin.
pairs=$(awk '
    /Export Address Table -- Ordinal Base/ {section="eat"; next}
    /\[Ordinal\/Name Pointer\] Table/ {section="names"; next}
    section=="eat" && /Export RVA/ {gsub(/[][]/, " "); rva[$1]=$(NF-2); next}
    section=="names" && /^\t\[/ {gsub(/[][]/, " "); name[$NF]=$1; next}
    /^$/ {section=""}
    END {
        for (n in name) if (n ~ /@/) {
            plain=n; sub(/@.*/, "", plain)
            print (plain in name && rva[name[plain]]==rva[name[n]]) ? "same " n : "differs " n
        }
    }' <<<"$headers")
[ "$(grep -c '^same ' <<<"$pairs")" -eq 11 ] || fail "decorated names not at their plain twins: $pairs"
[ "$(wc -l <<<"$pairs")" -eq 11 ] || fail "unexpected decorated names: $pairs"

allowed='^(kernel32|user32|hid|setupapi|msvcrt|advapi32)\.dll$'
while read -r name; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
    [[ $lower =~ $allowed ]] || fail "imports $name, which is not a Windows system library"
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")
echo "DLL tables: 12 entry points, 11 decorated twins, system imports only"
