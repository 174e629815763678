#!/usr/bin/env bash
# Set-up, build and the whole suite: first the default build (and the benchmarks, built but not
# run), then the sanitizer build, then the thread sanitizer over the programs that open no window.
# Every stage runs even when an earlier one failed (a failing test must not hide the sanitizers'
# findings); the failed stages are listed at the end, and the script fails if any did.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
# Runs one stage (a name, then its commands joined by &&) and notes it when it fails.
stage() {
    local name="$1"
    shift
    echo "test.sh: == $name"
    if ! (set -e; "$@"); then
        echo "test.sh: $name FAILED"
        failed+=("$name")
        return 1
    fi
}

flaky_log=$(mktemp)
trap 'rm -f "$flaky_log"' EXIT
# Runs one test preset. Tests that failed are run once more, alone: a test that then passes is
# listed as flaky at the end (it must be mended, not forgotten) and does not fail the stage; one
# that fails again does.
suite() {
    local preset="$1" dir="$2"
    ctest --preset "$preset" && return 0
    local log="$dir/Testing/Temporary/LastTestsFailed.log"
    # Many failures are a fault, not chance: no second run for them.
    [[ -s "$log" ]] && (($(wc -l <"$log") <= 5)) || return 1
    local before
    before=$(cut -d: -f2 "$log" | paste -sd, -)
    echo "test.sh: running again, alone: $before"
    ctest --preset "$preset" --rerun-failed -j1 --output-on-failure || return 1
    echo "$preset: $before" >>"$flaky_log" # stages run in a subshell
}

# Without the packages nothing else can run.
stage "set-up" scripts/setup.sh || { echo "test.sh: set-up failed, nothing else runs"; exit 1; }

stage "default build" bash -c 'cmake --preset default && cmake --build --preset default' &&
    stage "default suite" suite default build

# The benchmarks are built only on request (scripts/bench.sh); compiling them here keeps one that
# no longer builds from going unnoticed. The last configure leaves build/ as the preset has it.
if [[ "${QRM_SKIP_BENCH:-0}" != 1 ]]; then
    stage "benchmark build" bash -c 'cmake --preset default -DQRM_BUILD_BENCH=ON &&
        cmake --build --preset default && cmake --preset default'
fi

if [[ "${QRM_SKIP_ASAN:-0}" != 1 ]]; then
    stage "sanitizer build" bash -c 'cmake --preset asan && cmake --build --preset asan' &&
        stage "sanitizer suite" suite asan build-asan
fi

# The thread sanitizer over the test programs that open no window, without suppressions: Qt is not
# built for it, and none of these needs it.
if [[ "${QRM_SKIP_TSAN:-0}" != 1 ]]; then
    stage "thread sanitizer build" \
        bash -c 'cmake --preset tsan && cmake --build --preset tsan --target qrm_tsan_tests' &&
        stage "thread sanitizer suite" suite tsan-nowindow build-tsan
fi

while read -r f; do
    echo "test.sh: FLAKY (failed, then passed alone): $f"
done <"$flaky_log"
if ((${#failed[@]})); then
    echo "test.sh: failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
    exit 1
fi
echo "test.sh: every stage passed"
