#!/usr/bin/env bash
# The checks that keep the code clean, as the test command runs them:
#   format    clang-format 14 with .clang-format over every C and C++ source
#   tidy      clang-tidy 14 with .clang-tidy over the project's sources of the native and
#             win32 builds (and the fuzz targets), each file with its own build's flags
#   cppcheck  cppcheck over src/, for both builds, each file with its own build's flags
# Usage: tools/check-code.sh [-j N] [format] [tidy] [cppcheck] [FILE...]
# runs the steps named (all three unless named), on the FILEs given (format and tidy;
# every file unless given), N at a time (all cores unless given). Each finding is printed
# once, as FILE:LINE:COL: ... [check]; exits non-zero on any.
# Exceptions are written where they are made: NOLINT(check) or cppcheck-suppress with a
# reason on the line, or a disabled check with its reason in .clang-tidy or
# tools/cppcheck-suppressions.txt. Nothing is kept between runs; the compile databases
# the checks read are written to build/check/.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
. tools/setup.sh

jobs=$(nproc)
steps=()
only=()
while [ $# -gt 0 ]; do
    case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    format | tidy | cppcheck) steps+=("$1"); shift ;;
    *)
        # A FILE is named from where the script was started.
        file=$1
        [[ $file = /* ]] || file=$OLDPWD/$file
        if [ ! -f "$file" ]; then
            echo "usage: tools/check-code.sh [-j N] [format] [tidy] [cppcheck] [FILE...]" >&2
            exit 2
        fi
        only+=("$(realpath "$file")")
        shift
        ;;
    esac
done
[ ${#steps[@]} -gt 0 ] || steps=(format tidy cppcheck)

vk71_install all || { echo "FAILED: installing the check tools"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vk71-check.XXXXXX")
trap '[ -n "${VK71_CHECK_KEEP:-}" ] || rm -rf "$scratch"' EXIT
# The project's own code; the builds' other files (jsoncpp, GoogleTest) are not checked.
dirs='src|sim|host|tests|bench|support'
# The tree's path as a regular expression (clang-tidy's and jq's), in case it holds a dot.
root_re=$(printf '%s' "$root" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
own="^$root_re/($dirs)/"
failed=()

elapsed() { echo "$(($(date +%s) - $1)) s"; }

# Paths relative to the tree, so that a finding can be opened as printed (and one header
# reached as sim/../sim/X.h and as sim/X.h is one).
relative() {
    sed -E -e "s|$root/||g" -e '/^[^ ]+:[0-9]+:[0-9]+: /{:a' -e 's|^([^: ]*/)?[^/ .][^/ ]*/\.\./|\1|' \
        -e 'ta' -e '}'
}

check_format() {
    local start files
    start=$(date +%s)
    echo "== format: clang-format-14 over the C and C++ sources"
    if [ ${#only[@]} -gt 0 ]; then
        files=$(printf '%s\n' "${only[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$')
    else
        # git's list only where this tree is its own work tree's top: an exported tree
        # inside another repository's ignored folder is not in that one's list.
        if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
            files=$(git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' \
                '*.cpp' '*.h' '*.hpp')
        else
            files=$(find src sim host tests bench support -type f \( -name '*.[ch]' \
                -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null | sort)
        fi
    fi
    if [ -z "$files" ]; then
        # A check that finds nothing to check has not passed.
        echo "format: no C or C++ file to check"
        failed+=(format)
        return
    fi
    echo "   $(printf '%s\n' "$files" | wc -l) files"
    if ! printf '%s\n' "$files" | xargs -P "$jobs" -n 16 clang-format-14 --dry-run --Werror \
        >"$scratch/format.txt" 2>&1; then
        cat "$scratch/format.txt"
        echo "format: these files differ from clang-format's; fix them with:"
        grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$scratch/format.txt" | cut -d: -f1 | sort -u |
            sed 's/^/    clang-format-14 -i /'
        failed+=(format)
    fi
    echo "   format took $(elapsed "$start")"
}

# configure_database PRESET: the preset's compile database (written by every configure).
configure_database() {
    if ! cmake --preset "$1" >"$scratch/configure-$1.log" 2>&1 ||
        [ ! -f "build/$1/compile_commands.json" ]; then
        cat "$scratch/configure-$1.log"
        echo "configuring the $1 preset failed"
        return 1
    fi
}

# The GCC search path of a mingw-w64 compiler, without GCC's own builtin headers (clang
# brings its own), as clang -isystem flags: clang 14 does not find Debian's
# 12-posix libstdc++ by itself.
mingw_includes() {
    "$1" -x "$2" -E -v /dev/null 2>&1 | sed -n '/<\.\.\.> search starts/,/End of/p' |
        sed -n 's/^ //p' | grep -v '/lib/gcc/[^/]*/[^/]*/include\(-fixed\)\?$' |
        sed 's/^/-isystem /' | tr '\n' ' '
}

# database PRESET: configures PRESET and writes build/check/PRESET/compile_commands.json,
# the preset's entries for the project's own sources, with flags clang does not take
# removed and, for the mingw build, clang aimed at the same target and headers.
databases_made=" "
database() {
    local preset=$1 out=build/check/$1 cxx cc cxx_flags="" c_flags=""
    case $databases_made in *" $preset "*) return 0 ;; esac
    configure_database "$preset" || return 1
    mkdir -p "$out"
    if [ "$preset" = win32 ]; then
        cxx=$(jq -r '[.[].command | split(" ")[0] | select(test("g\\+\\+"))][0]' \
            "build/$preset/compile_commands.json")
        cc=${cxx/g++/gcc}
        cxx_flags="clang++ --target=i686-w64-mingw32 -nostdinc++ -nostdlibinc $(mingw_includes "$cxx" c++)"
        c_flags="clang --target=i686-w64-mingw32 -nostdlibinc $(mingw_includes "$cc" c)"
    fi
    jq --arg own "$own" --arg cxx "$cxx_flags" --arg cc "$c_flags" '
        [.[] | select((.file | test($own)) and (.file | test("\\.(c|cc|cpp)$")))
         | .command |= (
             # GCC only: -fno-gnu-unique (native), -fno-keep-inline-dllexport (mingw).
             gsub(" -fno-gnu-unique| -fno-keep-inline-dllexport"; "")
             | if $cxx != "" and test("^[^ ]*g\\+\\+") then sub("^[^ ]*"; $cxx)
               elif $cc != "" and test("^[^ ]*gcc") then sub("^[^ ]*"; $cc)
               else . end)]' "build/$preset/compile_commands.json" >"$out/compile_commands.json" &&
        databases_made+="$preset "
}

# tidy_one DATABASE_DIR FILE: one file's findings into the scratch folder.
tidy_one() {
    local name
    name=$(echo "$1-$2" | tr '/' '_')
    if ! clang-tidy-14 -p "$1" --quiet --header-filter="$own" "$2" >"$scratch/tidy/$name.txt" \
        2>"$scratch/tidy/$name.err"; then
        # An error without a diagnostic (a crash, a missing database entry) still counts.
        grep -q ': error:' "$scratch/tidy/$name.txt" ||
            { echo "$2:1:1: error: clang-tidy failed [clang-tidy]"; cat "$scratch/tidy/$name.err"; } \
                >>"$scratch/tidy/$name.txt"
    fi
}
export -f tidy_one

check_tidy() {
    local start preset output
    start=$(date +%s)
    echo "== tidy: clang-tidy-14 over the native, win32 and fuzz builds' sources"
    mkdir -p "$scratch/tidy"
    for preset in native win32 fuzz; do
        database "$preset" || { failed+=(tidy); return; }
    done
    # The fuzz build adds only its targets; the rest is the native build's code again.
    jq --arg own "^$root_re/tests/fuzz/" '[.[] | select(.file | test($own))]' \
        build/check/fuzz/compile_commands.json >"$scratch/fuzz.json" &&
        mv "$scratch/fuzz.json" build/check/fuzz/compile_commands.json
    for preset in native win32 fuzz; do
        jq -r '.[].file' "build/check/$preset/compile_commands.json" | sort -u |
            sed "s|^|build/check/$preset |"
    done >"$scratch/tidy-files.txt"
    if [ ${#only[@]} -gt 0 ]; then
        printf '%s\n' "${only[@]}" >"$scratch/only.txt"
        awk 'NR == FNR { wanted[$0] = 1; next } $2 in wanted' "$scratch/only.txt" \
            "$scratch/tidy-files.txt" >"$scratch/tidy-some.txt"
        mv "$scratch/tidy-some.txt" "$scratch/tidy-files.txt"
    fi
    # The longest files first, so that no long one starts last.
    while read -r database file; do
        echo "$(wc -c <"$file") $database $file"
    done <"$scratch/tidy-files.txt" | sort -rn | cut -d' ' -f2- >"$scratch/tidy-sorted.txt"
    mv "$scratch/tidy-sorted.txt" "$scratch/tidy-files.txt"
    echo "   $(wc -l <"$scratch/tidy-files.txt") files, $jobs at a time"
    if [ ! -s "$scratch/tidy-files.txt" ]; then
        echo "tidy: no source file of the builds to check (a header is checked through the" \
            "files that include it)"
        failed+=(tidy)
        return
    fi
    export scratch own
    xargs -r -P "$jobs" -L 1 bash -c 'tidy_one "$@"' _ <"$scratch/tidy-files.txt"
    # A header's findings come once per file that includes it, and a file of both builds
    # once per build: print each finding once, with its notes.
    for output in "$scratch"/tidy/*.txt; do
        [ ! -e "$output" ] || cat "$output"
    done | relative | awk '
        BEGIN { keep = 1 }
        /^[^ ].*:[0-9]+:[0-9]+: (warning|error):/ { keep = !seen[$0]++ }
        { if (keep) print }' >"$scratch/tidy.txt"
    if grep -qE ':[0-9]+:[0-9]+: (warning|error):' "$scratch/tidy.txt"; then
        cat "$scratch/tidy.txt"
        echo "tidy: findings by check:"
        grep -E ':[0-9]+:[0-9]+: (warning|error):' "$scratch/tidy.txt" |
            grep -oE '\[[^] ]+\]$' | sort | uniq -c | sort -rn
        failed+=(tidy)
    fi
    echo "   tidy took $(elapsed "$start")"
}

check_cppcheck() {
    local start preset platform status=0
    start=$(date +%s)
    echo "== cppcheck over src/, for the native and win32 builds"
    for preset in native win32; do
        database "$preset" || { failed+=(cppcheck); return; }
        # Only src/, with the build's defines and the project's own include folder.
        jq --arg src "^$root_re/src/" '[.[] | select(.file | test($src))
            | .command |= gsub(" -isystem [^ ]+"; "")] | unique_by(.file)' \
            "build/check/$preset/compile_commands.json" >"$scratch/cppcheck-$preset.json"
        if [ "$(jq length "$scratch/cppcheck-$preset.json")" = 0 ]; then
            echo "cppcheck: the $preset build has no file of src/ to check"
            failed+=(cppcheck)
            return
        fi
        if [ "$preset" = win32 ]; then
            platform=(--platform=win32A --library=windows)
        else
            platform=(--platform=unix64 --library=posix)
        fi
        cppcheck --quiet -j "$jobs" --project="$scratch/cppcheck-$preset.json" \
            "${platform[@]}" --std=c++17 --enable=warning,style,performance,portability \
            --inline-suppr --suppressions-list=tools/cppcheck-suppressions.txt \
            --error-exitcode=1 \
            --template='{file}:{line}:{column}: {severity}: {message} [{id}]\n{code}' \
            >"$scratch/cppcheck-$preset.txt" 2>&1 || status=1
    done
    if [ $status -ne 0 ]; then
        # A finding in a file of both builds comes twice: print it once.
        cat "$scratch"/cppcheck-*.txt | relative | awk '
            BEGIN { keep = 1 }
            /^[^ ].*:[0-9]+:[0-9]+: [a-z]+: / { keep = !seen[$0]++ }
            { if (keep) print }'
        echo "cppcheck: findings by id:"
        cat "$scratch"/cppcheck-*.txt | grep -E '^[^ ].*:[0-9]+:[0-9]+: [a-z]+: ' | sort -u |
            grep -oE '\[[^] ]+\]$' | sort | uniq -c | sort -rn
        failed+=(cppcheck)
    fi
    echo "   cppcheck took $(elapsed "$start")"
}

for step in "${steps[@]}"; do
    "check_$step"
done

if [ ${#failed[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "Code checks passed: ${steps[*]}."
