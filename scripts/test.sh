#!/usr/bin/env bash
# Set-up, build and the whole suite: first the default build, then the sanitizer build, then the
# thread sanitizer over the programs that open no window. Every stage runs even when an earlier
# one failed (a failing test must not hide the sanitizers' findings); the failed stages are
# listed at the end, and the script fails if any did.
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

# Without the packages nothing else can run.
stage "set-up" scripts/setup.sh || { echo "test.sh: set-up failed, nothing else runs"; exit 1; }

stage "default build" bash -c 'cmake --preset default && cmake --build --preset default' &&
    stage "default suite" ctest --preset default

if [[ "${QRM_SKIP_ASAN:-0}" != 1 ]]; then
    stage "sanitizer build" bash -c 'cmake --preset asan && cmake --build --preset asan' &&
        stage "sanitizer suite" ctest --preset asan
fi

# The thread sanitizer over the test programs that open no window, without suppressions: Qt is not
# built for it, and none of these needs it.
if [[ "${QRM_SKIP_TSAN:-0}" != 1 ]]; then
    stage "thread sanitizer build" \
        bash -c 'cmake --preset tsan && cmake --build --preset tsan --target qrm_tsan_tests' &&
        stage "thread sanitizer suite" ctest --preset tsan-nowindow
fi

if ((${#failed[@]})); then
    echo "test.sh: failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
    exit 1
fi
echo "test.sh: every stage passed"
