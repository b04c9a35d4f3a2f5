#!/usr/bin/env bash
# Checks the house rules and runs every test: the layout of every source
# file (.clang-format); then, with warnings as errors, the normal build and
# clang-tidy's checks (.clang-tidy) over the programs' code in it; a
# Release build (with the benchmark kit's short run) and an address and
# undefined-behaviour sanitizer build, both with the shared list of public
# scan strings built in; a thread sanitizer
# build of what the --jobs workers run; and the fuzz targets.
#
# The shared list (signatures/viruses.db in the shared folder beside the
# repository) is required: the builds are told to expect it
# (QMX_EXPECT_SHARED_LIST), so the tests that need it fail rather than skip
# without it, and a run cannot pass while checking nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
shared_list=../shared/signatures/viruses.db

if [ ! -f "$shared_list" ]; then
  {
    echo "scripts/test.sh: the shared list of public scan strings is missing."
    echo "It is expected at $(realpath -m "$shared_list")"
    echo "(../shared/signatures/viruses.db beside the repository): the tests check the scanner"
    echo "against it. A build of your own (cmake -B build) runs without it and skips those tests."
  } >&2
  exit 1
fi

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQMX_WERROR=ON -DQMX_BUILD_TESTS=ON -DQMX_EXPECT_SHARED_LIST=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

bash scripts/check-format.sh
build_and_test build
bash scripts/tidy.sh build
build_and_test build-release -DCMAKE_BUILD_TYPE=Release -DQMX_SIGNATURE_SOURCES="$shared_list" -DQMX_BUILD_BENCH=ON
# The benchmark kit's short run prints its table as a guard against a slow
# change going unnoticed; it asserts no timing (the machine is shared), but
# it must run through.
timeout 10m bash bench/kit.sh build-release --quick
build_and_test build-asan -DQMX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQMX_SIGNATURE_SOURCES="$shared_list"

# The thread sanitizer on the --jobs runs and the engine code their workers
# run: only that test program and what it needs are built (workers_tests in
# tests/CMakeLists.txt), and the run is bounded. The sanitizer's run-time
# wants its own memory layout, which the wider address randomisation of newer
# kernels can break, so the tests run without randomisation when the host
# lets a process ask for that.
cmake -S . -B build-tsan -G Ninja -DQMX_WERROR=ON -DQMX_BUILD_TESTS=ON -DQMX_EXPECT_SHARED_LIST=ON -DQMX_TSAN=ON
cmake --build build-tsan -j "$jobs" --target workers_tests
fixed_layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed_layout=(setarch "$(uname -m)" -R); fi
timeout "${QMX_TSAN_MINUTES:-20}m" ${fixed_layout[@]+"${fixed_layout[@]}"} \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L workers

# Every parser of outside input has a libFuzzer target; each runs for a
# bounded time on its seed corpus (clang's libFuzzer, with the sanitizers).
# 15 s a target keeps the whole run inside its time on a 2-core machine as
# the targets grow in number; QMX_FUZZ_SECONDS gives a longer run.
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQMX_WERROR=ON -DQMX_FUZZ=ON -DQMX_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
bash tests/fuzz/run.sh build-fuzz "${QMX_FUZZ_SECONDS:-15}"
echo "all tests passed"
