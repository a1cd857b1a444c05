#!/usr/bin/env bash
# Fuzzing one target of the fuzz build (tests/fuzz):
#   tools/fuzz.sh TARGET [SECONDS]   run TARGET for SECONDS (default 300) from its corpus
#   tools/fuzz.sh --merge TARGET     add what the runs found, minimised, to its corpus
# Builds the fuzz preset first. A run reads tests/fuzz/corpus/TARGET and writes what it
# finds to build/fuzz/corpus/TARGET, never into the source tree; a crash input goes to
# build/fuzz/crashes/TARGET/, the whole log to build/fuzz/logs/TARGET.log.
# Extra libFuzzer options can follow the seconds (tools/fuzz.sh settings 60 -seed=7).
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh

usage() {
    echo "usage: tools/fuzz.sh TARGET [SECONDS [LIBFUZZER-OPTIONS...]] | --merge TARGET" >&2
    exit 2
}

merge=
if [ "${1:-}" = --merge ]; then
    merge=1
    shift
fi
[ $# -ge 1 ] || usage
target=$1
shift
seconds=300
if [ $# -ge 1 ]; then
    seconds=$1
    shift
fi
[[ $seconds =~ ^[0-9]+$ ]] || usage

source_corpus=tests/fuzz/corpus/$target
[ -d "$source_corpus" ] || { echo "no fuzz target '$target' (no $source_corpus)" >&2; exit 2; }

vk71_install fuzz || exit 1
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(nproc)" >/dev/null ||
    { echo "the fuzz build failed" >&2; exit 1; }

fuzzer=build/fuzz/bin/${target}_fuzz.fuzz
scratch=build/fuzz/corpus/$target
crashes=build/fuzz/crashes/$target
log=build/fuzz/logs/$target.log
mkdir -p "$scratch" "$crashes" "$(dirname "$log")"

if [ -n "$merge" ]; then
    # Only inputs that reach code the corpus does not yet reach join, the smallest of
    # those that do; hit counts are left out (-use_counters=0), so the corpus in the
    # source tree stays small. Every find stays in the scratch corpus for the next run.
    before=$(find "$source_corpus" -type f | wc -l)
    "$fuzzer" -merge=1 -use_counters=0 "$source_corpus" "$scratch" >"$log" 2>&1 ||
        { tail -n 20 "$log"; echo "merging failed, see $log" >&2; exit 1; }
    after=$(find "$source_corpus" -type f | wc -l)
    grep -E '^MERGE-OUTER: [0-9]+ new files' "$log" || true
    echo "$source_corpus: $before files before, $after now"
    exit 0
fi

"$fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$@" "$scratch" "$source_corpus" >"$log" 2>&1
rc=$?
# libFuzzer's last status line: coverage, features and corpus size.
grep -E '^#[0-9]+' "$log" | tail -n 1
if [ $rc -ne 0 ]; then
    # The target's own message comes just before the sanitizer's or libFuzzer's report.
    grep -E -B 1 '^==[0-9]+== ?ERROR' "$log" | head -n 2
    grep -E '^SUMMARY|Test unit written to' "$log" | tail -n 2
    echo "the run failed ($rc): see $log; crash inputs in $crashes/" >&2
    exit 1
fi
# A run's end: one process says Done; fork mode (-fork=N) has no such line, and the
# status is the run's whichever line there is.
grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true
echo "the run ended cleanly: see $log"
exit 0
