#!/usr/bin/env bash
# Builds and runs every test, with warnings as errors: the normal build; a
# Release build (with the shared list of public scan strings built in when it
# lies beside the repository); and an address and undefined-behaviour
# sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
shared_list=../shared/signatures/viruses.db

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQMX_WERROR=ON -DQMX_BUILD_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

build_and_test build
if [ -f "$shared_list" ]; then
  build_and_test build-release -DCMAKE_BUILD_TYPE=Release -DQMX_SIGNATURE_SOURCES="$shared_list"
  build_and_test build-asan -DQMX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQMX_SIGNATURE_SOURCES="$shared_list"
else
  build_and_test build-release -DCMAKE_BUILD_TYPE=Release
  build_and_test build-asan -DQMX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
# Every parser of outside input has a libFuzzer target; each runs for a
# bounded time on its seed corpus (clang's libFuzzer, with the sanitizers).
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQMX_WERROR=ON -DQMX_FUZZ=ON -DQMX_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
bash tests/fuzz/run.sh build-fuzz "${QMX_FUZZ_SECONDS:-30}"
echo "all tests passed"
