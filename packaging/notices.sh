#!/usr/bin/env bash
# Writes the third-party notices of one release build to standard output:
#
#   notices.sh win32|linux CXX JSONCPP_SOURCE
#
# CXX is the build's C++ compiler, JSONCPP_SOURCE the unpacked Debian source package of
# jsoncpp (its LICENSE and .debian-version). The other texts are cut from the copyright
# files of the installed Debian packages that hold the libraries the compiler links, so
# they follow the toolchain the release was built with. A text that cannot be found
# stops the script: a notice must not go missing silently.
set -euo pipefail
target=$1
cxx=$2
jsoncpp=$3

fail() {
    echo "notices: $*" >&2
    exit 1
}

# The Debian package (with its architecture, if any) that holds FILE.
owner() {
    local path
    path=$(readlink -f "$1")
    dpkg-query -S "$path" 2>/dev/null | head -n 1 | sed 's/: .*//' | grep . ||
        fail "no Debian package holds $path"
}
version() { dpkg-query -W -f='${Version}' "$1"; }
copyright() {
    local file="/usr/share/doc/${1%%:*}/copyright"
    [ -f "$file" ] || fail "$file is missing"
    echo "$file"
}
library() {
    local path
    path=$("$cxx" -print-file-name="$1")
    [ -f "$path" ] || fail "$cxx does not find $1"
    echo "$path"
}

# Lines from the first match of START to just before END (or through END with INCLUSIVE).
cut_text() {
    local file=$1 start=$2 end=$3 inclusive=${4:-}
    local text
    text=$(awk -v start="$start" -v end="$end" -v inclusive="$inclusive" '
        !on && index($0, start) == 1 { on = 1 }
        on && index($0, end) == 1 { if (inclusive) print; exit }
        on { print }' "$file")
    [ -n "$text" ] || fail "no text from '$start' in $file"
    printf '%s\n' "$text" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# The paragraphs of a machine-readable Debian copyright file whose Files field starts
# with one of the given patterns, each followed by the text of a licence it only names.
dep5() {
    local file=$1
    shift
    awk -v wanted="$(printf '%s\n' "$@")" '
        BEGIN { RS = ""; count = split(wanted, w, "\n"); for (i = 1; i <= count; i++) want[w[i]] = 1 }
        NR == FNR {
            if (index($0, "License: ") == 1) {
                split($0, l, "\n"); name = substr(l[1], 10)
                if (!(name in text)) text[name] = $0
            }
            next
        }
        {
            lines = split($0, l, "\n")
            if (index(l[1], "Files: ") != 1) next
            first = substr(l[1], 8)
            if (!(first in want) || (first in found)) next
            found[first] = 1
            print $0 "\n"
            if (index(l[lines], "License: ") == 1) {
                name = substr(l[lines], 10)
                if (!(name in text)) { print "licence text missing: " name > "/dev/stderr"; exit 1 }
                print text[name] "\n"
            }
        }
        END {
            for (f in want) if (!(f in found)) { print "no paragraph for " f > "/dev/stderr"; exit 1 }
        }' "$file" "$file" || fail "cannot cut the paragraphs from $file"
}

heading() {
    printf '\n%s\n%s\n%s\n\n' "------------------------------------------------------------------------" \
        "$1" "------------------------------------------------------------------------"
}

jsoncpp_debian=$(cat "$jsoncpp/.debian-version")
[ -f "$jsoncpp/LICENSE" ] || fail "$jsoncpp/LICENSE is missing"
gcc_package=$(owner "$(library "$([ "$target" = win32 ] && echo libstdc++.a || echo libstdc++.so)")")
gcc_copyright=$(copyright "$gcc_package")

case $target in
win32)
    mingw_package=$(owner "$(library libmingwex.a)")
    [ "$(owner "$(library libpthread.a)")" = "$mingw_package" ] ||
        fail "winpthreads is not in $mingw_package"
    mingw_copyright=$(copyright "$mingw_package")
    cat <<EOF
Third-party notices for PhoneVK71.dll

PhoneVK71.dll has these libraries built into it; their copyright notices and
licences follow, as the Debian packages the release was built from state them.

  1. jsoncpp ${jsoncpp_debian%-*}, which reads and writes the settings file
     (Debian source package libjsoncpp $jsoncpp_debian).
  2. GCC's runtime libraries, libgcc and libstdc++
     (Debian package $gcc_package $(version "$gcc_package")).
  3. The mingw-w64 runtime: start-up code and C library extensions
     (Debian package $mingw_package $(version "$mingw_package")).
  4. winpthreads, the POSIX threads library of mingw-w64
     (Debian package $mingw_package $(version "$mingw_package")).
EOF
    ;;
linux)
    cat <<EOF
Third-party notices for PhoneVK71.so

PhoneVK71.so runs on libraries of the system it is installed on, which are not
part of this archive: jsoncpp (libjsoncpp25), hidapi (libhidapi-hidraw0), GCC's
libstdc++ and libgcc (libstdc++6, libgcc-s1) and the GNU C library. Code from the
headers of jsoncpp and of libstdc++, and GCC's start-up code, is compiled into it;
their copyright notices and licences follow, as the Debian packages the release
was built from state them.

  1. jsoncpp ${jsoncpp_debian%-*} (Debian source package libjsoncpp $jsoncpp_debian).
  2. GCC's runtime libraries, libgcc and libstdc++
     (Debian package $gcc_package $(version "$gcc_package")).
EOF
    ;;
*)
    fail "unknown target $target"
    ;;
esac

heading "1. jsoncpp"
cat "$jsoncpp/LICENSE"

heading "2. libgcc and libstdc++: GPL 3 with the GCC Runtime Library Exception"
cut_text "$gcc_copyright" "GCC is Copyright" "The libbacktrace library"
echo
cut_text "$gcc_copyright" "GCC RUNTIME LIBRARY EXCEPTION" "requirements of the license of GCC." inclusive

if [ "$target" = win32 ]; then
    heading "3. The mingw-w64 runtime"
    dep5 "$mingw_copyright" "*" "mingw-w64-crt/crt/*" "mingw-w64-crt/gdtoa/*" \
        "mingw-w64-crt/gdtoa/qnan.c" "mingw-w64-crt/misc/basename.c"
    heading "4. winpthreads"
    dep5 "$mingw_copyright" "mingw-w64-libraries/winpthreads/*" \
        "mingw-w64-libraries/winpthreads/include/pthread.h" \
        "mingw-w64-libraries/winpthreads/src/clock.c"
fi
