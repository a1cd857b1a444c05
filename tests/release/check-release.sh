#!/usr/bin/env bash
# Checks the release archives as a user receives them:
#
#   check-release.sh [RELEASE_DIR]     (build/release unless given)
#
# Unpacks both archives of the project's version into build/release-check and checks
# their listing, dates, owners and checksums, the texts beside the library, that the
# libraries are stripped and hold no build path, the DLL's tables and version numbers,
# and the .so's dependencies and exports. Then it loads each library from its unpacked
# folder, as a host would, with the host-side test programs of the other builds: the
# win32 build's host_dll_tests.exe under Wine, copied beside the DLL, and the native
# build's host_so_tests on the .so. Those two builds must exist (tools/test-all.sh makes
# them); Wine needs a display for the message boxes, so run this under xvfb-run.
set -uo pipefail
# One sort order and byte-wise matching, whatever the user's locale.
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:-$root/build/release}" && pwd) || exit 1
host_dll_tests=${VK71_HOST_DLL_TESTS:-$root/build/win32/bin/host_dll_tests.exe}
host_so_tests=${VK71_HOST_SO_TESTS:-$root/build/native/bin/host_so_tests}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=$((failed + 1))
}
ok() { echo "ok: $*"; }
# same LABEL EXPECTED ACTUAL
same() {
    if [ "$2" = "$3" ]; then
        ok "$1"
    else
        fail "$1:"$'\n'"$(diff <(echo "$2") <(echo "$3"))"
    fi
}

version=$(sed -n 's/^project(PhoneVK71 VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in CMakeLists.txt" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"
scratch=$root/build/release-check
rm -rf "$scratch"
mkdir -p "$scratch"

# The files of one unpacked folder, in the order they are packed.
contents() {
    printf '%s\n' "$1/$2" "$1/INSTALL.txt" "$1/LICENSE.txt" "$1/THIRD-PARTY-NOTICES.txt" "$1/SHA256SUMS"
}

# Checks shared by both folders: DIR LIBRARY LINE_END ($'\r' or empty)
check_folder() {
    local dir=$1 library=$2 cr=$3
    local name
    name=$(basename "$dir")
    same "$name: SHA256SUMS names the other four files" \
        "$(printf '%s\n' "$library" INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)" \
        "$(awk '{print $2}' "$dir/SHA256SUMS")"
    if (cd "$dir" && sha256sum --quiet --strict -c SHA256SUMS); then
        ok "$name: checksums match"
    else
        fail "$name: checksums do not match"
    fi

    local text
    for text in INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
        if [ -n "$cr" ] && grep -q -v $'\r$' "$dir/$text"; then
            fail "$name: $text has lines without a carriage return"
        elif [ -z "$cr" ] && grep -q $'\r' "$dir/$text"; then
            fail "$name: $text has carriage returns"
        fi
    done
    same "$name: LICENSE.txt is the project's" "$(cat "$root/LICENSE")" \
        "$(tr -d '\r' <"$dir/LICENSE.txt")"
    local phrase
    for phrase in "PhoneVK71 $version for" "PhoneVK71.cfg beside $library" "Removing"; do
        tr -d '\r' <"$dir/INSTALL.txt" | tr '\n' ' ' | grep -q -F "$phrase" ||
            fail "$name: INSTALL.txt does not say '$phrase'"
    done
    for phrase in "Baptiste Lepilleur" "GCC RUNTIME LIBRARY EXCEPTION" "Version 3.1, 31 March 2009"; do
        grep -q -F "$phrase" "$dir/THIRD-PARTY-NOTICES.txt" ||
            fail "$name: THIRD-PARTY-NOTICES.txt lacks '$phrase'"
    done

    if grep -a -F -l -r "$root" "$dir"; then
        fail "$name: the files above hold the build path $root"
    else
        ok "$name: no build path inside"
    fi
}

echo "== PhoneVK71-$version-win32.zip"
name=PhoneVK71-$version-win32
zip=$release/$name.zip
if [ ! -f "$zip" ]; then
    fail "$zip is missing"
else
    same "zip: listing" "$(contents "$name" PhoneVK71.dll)" "$(unzip -Z1 "$zip")"
    same "zip: one date for every entry" 1 "$(unzip -Z -T "$zip" | awk '$1 ~ /^-/ {print $7}' | sort -u | wc -l)"
    unzip -q -d "$scratch" "$zip"
    dir=$scratch/$name
    dll=$dir/PhoneVK71.dll
    check_folder "$dir" PhoneVK71.dll $'\r'
    for phrase in "License: ZPL-2.1" "mingw-w64-crt/gdtoa/*" "mingw-w64-libraries/winpthreads/*" \
        "Permission is hereby granted"; do
        grep -q -F "$phrase" "$dir/THIRD-PARTY-NOTICES.txt" ||
            fail "zip: THIRD-PARTY-NOTICES.txt lacks '$phrase'"
    done

    if bash "$root/tests/win32/check-dll-tables.sh" "$dll"; then
        ok "zip: DLL tables"
    else
        fail "zip: DLL tables"
    fi
    if "$objdump" -h "$dll" | grep -q '\.debug' || ! "$objdump" -t "$dll" | grep -q '^no symbols'; then
        fail "zip: the DLL is not stripped"
    else
        ok "zip: the DLL is stripped"
    fi
    # VS_FIXEDFILEINFO: its signature, then the structure's version and the file and
    # product versions as two 32-bit halves each.
    offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$dll" | head -n 1 | cut -d: -f1)
    if [ -z "$offset" ]; then
        fail "zip: the DLL has no version resource"
    else
        high=$(((major << 16) | minor))
        low=$((patch << 16))
        same "zip: file and product version $version.0" "$high $low $high $low" \
            "$(od -An -tu4 -j $((offset + 8)) -N 16 "$dll" | xargs)"
    fi

    if [ -f "$host_dll_tests" ]; then
        run=$scratch/host-win32
        cp -r "$dir" "$run"
        cp "$host_dll_tests" "$run/host_dll_tests.exe"
        # The probe library of the runtime's key order is the test program's, built with
        # it; it stands beside the program, not in the archive.
        cp "$(dirname "$host_dll_tests")/key_order_probe.dll" "$run/"
        if (cd "$run" && bash "$root/tools/wine-run.sh" "$run/host_dll_tests.exe" --gtest_brief=1); then
            ok "zip: the host's test program loads the unpacked DLL under Wine and passes"
        else
            fail "zip: host_dll_tests.exe on the unpacked DLL"
        fi
    else
        fail "zip: $host_dll_tests is missing: build the win32 preset"
    fi
fi

echo "== PhoneVK71-$version-linux-x86_64.tar.gz"
name=PhoneVK71-$version-linux-x86_64
tarball=$release/$name.tar.gz
if [ ! -f "$tarball" ]; then
    fail "$tarball is missing"
else
    same "tar: listing" "$(printf '%s/\n' "$name"; contents "$name" PhoneVK71.so)" "$(tar -tzf "$tarball")"
    stamps=$(tar -tvzf "$tarball" | awk '{print $2, $4, $5}' | sort -u)
    if [ "$(wc -l <<<"$stamps")" -eq 1 ] && [[ $stamps == "0/0 "* ]]; then
        ok "tar: owner 0/0 and one date for every entry"
    else
        fail "tar: owners and dates: $stamps"
    fi
    tar -xzf "$tarball" -C "$scratch"
    dir=$scratch/$name
    so=$dir/PhoneVK71.so
    check_folder "$dir" PhoneVK71.so ""

    if file -b "$so" | grep -q '^ELF 64-bit LSB shared object, x86-64.*, stripped$'; then
        ok "tar: a stripped x86-64 shared object"
    else
        fail "tar: $(file -b "$so")"
    fi
    dynamic=$(readelf -d "$so")
    if grep -q -E 'RPATH|RUNPATH' <<<"$dynamic"; then
        fail "tar: the .so names a library path"
    fi
    allowed='libjsoncpp\.so\.25|libhidapi-hidraw\.so\.0|libstdc\+\+\.so\.6|libgcc_s\.so\.1'
    allowed="^($allowed|libm\.so\.6|libc\.so\.6|ld-linux-x86-64\.so\.2)\$"
    unexpected=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | grep -v -E "$allowed")
    if [ -z "$unexpected" ]; then
        ok "tar: needs only the system's libraries"
    else
        fail "tar: needs $unexpected"
    fi
    if bash "$root/tests/linux/check-so-exports.sh" "$so"; then
        ok "tar: exactly the twelve entry points are exported"
    else
        fail "tar: .so exports"
    fi

    if [ -x "$host_so_tests" ]; then
        if VK71_PLUGIN_LIBRARY=$so "$host_so_tests" --gtest_brief=1; then
            ok "tar: the host's test program loads the unpacked .so and passes"
        else
            fail "tar: host_so_tests on the unpacked .so"
        fi
    else
        fail "tar: $host_so_tests is missing: build the native preset"
    fi
fi

if [ "$failed" -gt 0 ]; then
    echo "FAILED: $failed release checks" >&2
    exit 1
fi
echo "Release $version: both archives check out."
