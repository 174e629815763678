#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for SECONDS, one target after
# the other, then prints the executions each reached. Not part of CI (the corpora are replayed by
# the test suite instead).
#
#   scripts/fuzz.sh SECONDS [TARGET...]     (default: every target)
#
# QRM_FUZZ_JOBS=N   fuzzing processes per target (default 4; they share one working corpus)
#
# New inputs go to build-fuzz/fuzzing/TARGET/corpus (the seeds in fuzz/ stay as they are); a crash
# leaves its input in build-fuzz/fuzzing/TARGET/ (crash-*, leak-*, timeout-*, oom-*) and makes the
# script exit 1. Before a target runs, the inputs of earlier runs are moved to its earlier/ folder,
# so a run reports only what it found itself. Copy a reproducer into the target's seed folder so
# that the corpus replay keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ || "$1" -lt 1 ]]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
jobs=${QRM_FUZZ_JOBS:-4}

# Target and the folder of its seeds.
declare -A seeds=(
    [fuzz_lb_greeting]=fuzz/lbquery/corpus/greeting
    [fuzz_lb_group_list]=fuzz/lbquery/corpus/group
    [fuzz_lb_app_list]=fuzz/lbquery/corpus/app
    [fuzz_lb_besthost]=fuzz/lbquery/corpus/besthost
    [fuzz_icafile]=fuzz/clients/corpus/icafile
    [fuzz_regfile]=fuzz/platform/registry/corpus
    [fuzz_lbd_request]=fuzz/server/corpus/request
    [fuzz_lbd_report]=fuzz/server/corpus/report
)
order=(fuzz_lb_greeting fuzz_lb_group_list fuzz_lb_app_list fuzz_lb_besthost fuzz_icafile fuzz_regfile
       fuzz_lbd_request fuzz_lbd_report)
if [[ $# -gt 0 ]]; then
    for t in "$@"; do
        [[ -n "${seeds[$t]:-}" ]] || { echo "$0: unknown target $t (one of: ${order[*]})" >&2; exit 2; }
    done
    order=("$@")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4 --target "${order[@]}"

root=$PWD
failed=0
declare -A execs rates
for t in "${order[@]}"; do
    dir=build-fuzz/fuzzing/$t
    mkdir -p "$dir/corpus"
    rm -f "$dir"/fuzz-*.log
    # An input's name is its hash: one kept under the same name is the same input.
    shopt -s nullglob
    earlier=("$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*)
    shopt -u nullglob
    if [[ ${#earlier[@]} -gt 0 ]]; then
        mkdir -p "$dir/earlier"
        mv -f "${earlier[@]}" "$dir/earlier/"
        echo "$t: ${#earlier[@]} input(s) of earlier runs moved to $dir/earlier/"
    fi
    echo "== $t: ${seconds}s, $jobs processes"
    # -jobs writes each process's log to fuzz-N.log in the working folder.
    (cd "$dir" && "$root/build-fuzz/bin/$t" -jobs="$jobs" -workers="$jobs" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=./ \
        corpus "$root/${seeds[$t]}" >run.log 2>&1) || true
    total=0
    for log in "$dir"/fuzz-*.log; do
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        total=$((total + ${n:-0}))
    done
    execs[$t]=$total
    rates[$t]=$((total / seconds))
    if compgen -G "$dir/crash-*" >/dev/null || compgen -G "$dir/leak-*" >/dev/null ||
       compgen -G "$dir/timeout-*" >/dev/null || compgen -G "$dir/oom-*" >/dev/null; then
        echo "$t: FOUND A FAULT, inputs in $dir:" >&2
        ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' >&2
        failed=1
    fi
done

echo
printf '%-22s %14s %10s\n' target executions exec/s
for t in "${order[@]}"; do
    printf '%-22s %14d %10d\n' "$t" "${execs[$t]}" "${rates[$t]}"
done
exit $failed
