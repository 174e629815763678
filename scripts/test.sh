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
