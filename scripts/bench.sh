#!/usr/bin/env bash
# Configures the build with the benchmarks (QRM_BUILD_BENCH, off otherwise), builds the named ones
# with the programs they run, and runs them one after the other.
#
#   scripts/bench.sh BENCH... [-- ARG...]   (ARGs go to every benchmark, e.g. --benchmark_filter=X)
#   scripts/bench.sh all [-- ARG...]        every benchmark (bench_lab_starts needs root)
#   scripts/bench.sh                        lists the benchmarks
#
#   QRM_BUILD_DIR=DIR   build there instead of build/ (the default preset)
#   QRM_BUILD_JOBS=N    parallel build jobs (default 6)
#
# The script fails when a benchmark does, after running the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
while (($#)) && [[ $1 != -- ]]; do
    names+=("$1")
    shift
done
(($#)) && shift # the --
args=("$@")

scripts/setup.sh >/dev/null

build=${QRM_BUILD_DIR:-build}
if [[ $build == build ]]; then
    cmake --preset default -DQRM_BUILD_BENCH=ON >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRM_BUILD_BENCH=ON >/dev/null
fi

# Every benchmark is an executable named bench_* defined under bench/.
mapfile -t known < <(grep -rhoE 'add_executable\(bench_[A-Za-z0-9_]+' bench --include=CMakeLists.txt |
    sed 's/add_executable(//' | sort)

if ((${#names[@]} == 0)); then
    echo "usage: $0 BENCH... [-- ARG...] | all [-- ARG...]" >&2
    printf '  %s\n' "${known[@]}" >&2
    exit 2
fi
if [[ ${names[*]} == all ]]; then
    names=("${known[@]}")
fi
for n in "${names[@]}"; do
    if ! printf '%s\n' "${known[@]}" | grep -qxF "$n"; then
        echo "$0: no benchmark $n (run $0 without arguments for the list)" >&2
        exit 2
    fi
done

cmake --build "$build" -j "${QRM_BUILD_JOBS:-6}" --target "${names[@]}"

failed=()
for n in "${names[@]}"; do
    echo "bench.sh: == $n"
    "$build/bin/$n" "${args[@]}" || failed+=("$n")
done
if ((${#failed[@]})); then
    echo "bench.sh: FAILED: ${failed[*]}" >&2
    exit 1
fi
