#!/usr/bin/env bash
# Builds the release from this tree and writes into build/release:
#
#   PhoneVK71-<version>-win32.zip            the DLL for the softphone
#   PhoneVK71-<version>-linux-x86_64.tar.gz  the Linux shared library
#   SHA256SUMS                               the checksums of the two archives
#
# Each archive holds one folder of its own name with the library (a release build,
# unused sections dropped, stripped), INSTALL.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt
# and SHA256SUMS over those four. The version is the one project() gives. The builds
# are configured afresh in build/release-win32 and build/release-linux (the fetched
# jsoncpp source stays). Nothing in the archives depends on where or when they were
# made: the libraries carry no build path or link time, every entry is dated by the
# last commit (or SOURCE_DATE_EPOCH) and the files come in one fixed order.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh

vk71_install all

# The archives are dated by the last commit and named by its version: changes not yet
# committed would go into them unrecorded.
if git rev-parse --git-dir >/dev/null 2>&1 && [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    echo "== WARNING: the tree has changes that are not committed; the release holds them," \
        "yet it is dated and named as the last commit:" >&2
    git status --short >&2
fi

jobs=$(nproc)
for preset in release-win32 release-linux; do
    echo "== building $preset"
    cmake --preset "$preset" --fresh >/dev/null
    cmake --build --preset "$preset" --clean-first -j "$jobs" >/dev/null
done

# A value from a release build's CMake cache.
cached() {
    sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt"
}

# What CMake found out about a release build's system or compiler (FILE is CMakeSystem
# or CMakeCXXCompiler): a toolchain file's values are not cached.
detected() {
    sed -n "s/^set($3 \"\(.*\)\")\$/\1/p" "build/$1/CMakeFiles/$cmake_version/$2.cmake"
}
cmake_version=$(cmake --version | sed -n '1s/^cmake version //p')

version=$(cached release-win32 CMAKE_PROJECT_VERSION)
[ -n "$version" ] || { echo "release: no project version in the cache" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
# Zip dates start in 1980.
[ -n "$epoch" ] && [ "$epoch" -ge 315532800 ] || epoch=315532800
jsoncpp=build/release-win32/_deps/jsoncpp/source

out=build/release
rm -rf "$out"
mkdir -p "$out/stage"

# stage TARGET NAME LIBRARY STRIPPED: the folder of one archive, in the order it is packed.
stage() {
    local target=$1 name=$2 library=$3 stripped=$4
    local dir=$out/stage/$name
    mkdir -p "$dir"
    cp "$stripped" "$dir/$library"
    sed "s/@VERSION@/$version/g" "packaging/$target/INSTALL.txt" >"$dir/INSTALL.txt"
    cp LICENSE "$dir/LICENSE.txt"
    local compiler
    compiler=$(detected "release-$target" CMakeCXXCompiler CMAKE_CXX_COMPILER)
    bash packaging/notices.sh "$target" "$compiler" "$jsoncpp" >"$dir/THIRD-PARTY-NOTICES.txt"
    if [ "$target" = win32 ]; then
        # Notepad before Windows 10 version 1809 shows a text without carriage returns
        # as one line.
        sed -i 's/\r$//; s/$/\r/' "$dir/INSTALL.txt" "$dir/LICENSE.txt" "$dir/THIRD-PARTY-NOTICES.txt"
    fi
    (cd "$dir" && sha256sum "$library" INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt >SHA256SUMS)
    chmod 755 "$dir"
    chmod 644 "$dir"/*
    [ "$target" = win32 ] || chmod 755 "$dir/$library"
    touch -h -d "@$epoch" "$dir" "$dir"/*
}
files() {
    printf '%s\n' "$1/$2" "$1/INSTALL.txt" "$1/LICENSE.txt" "$1/THIRD-PARTY-NOTICES.txt" "$1/SHA256SUMS"
}

win32=PhoneVK71-$version-win32
# strip writes a new PE header, with the time it gives the header from SOURCE_DATE_EPOCH.
SOURCE_DATE_EPOCH=$epoch "$(cached release-win32 CMAKE_STRIP)" --strip-all \
    -o "$out/PhoneVK71.dll" build/release-win32/bin/PhoneVK71.dll
stage win32 "$win32" PhoneVK71.dll "$out/PhoneVK71.dll"
# -X leaves out the owner and the extra time fields, -D the folder entry; zip writes
# local time, so UTC keeps the date the same everywhere.
(cd "$out/stage" && files "$win32" PhoneVK71.dll | TZ=UTC zip -X -D -q "../$win32.zip" -@)

linux=PhoneVK71-$version-linux-$(detected release-linux CMakeSystem CMAKE_SYSTEM_PROCESSOR)
"$(cached release-linux CMAKE_STRIP)" --strip-unneeded \
    -o "$out/PhoneVK71.so" build/release-linux/bin/PhoneVK71.so
stage linux "$linux" PhoneVK71.so "$out/PhoneVK71.so"
(cd "$out/stage" && { echo "$linux"; files "$linux" PhoneVK71.so; } |
    tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --no-recursion \
        -cf - -T - | gzip -9 -n >"../$linux.tar.gz")

rm -rf "$out/stage" "$out/PhoneVK71.dll" "$out/PhoneVK71.so"
(cd "$out" && sha256sum "$win32.zip" "$linux.tar.gz" >SHA256SUMS)
echo "== release $version in $out:"
(cd "$out" && ls -l "$win32.zip" "$linux.tar.gz" SHA256SUMS)
