#!/usr/bin/env bash
# Set-up, build and the whole suite: first the default build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default

if [[ "${QRM_SKIP_ASAN:-0}" != 1 ]]; then
    cmake --preset asan
    cmake --build --preset asan
    ctest --preset asan
fi

# The thread sanitizer over the test programs that open no window, without suppressions: Qt is not
# built for it, and none of these needs it.
if [[ "${QRM_SKIP_TSAN:-0}" != 1 ]]; then
    cmake --preset tsan
    cmake --build --preset tsan --target qrm_tsan_tests
    ctest --preset tsan-nowindow
fi
