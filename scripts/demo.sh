#!/usr/bin/env bash
# Builds the three programs (not the tests) and scans the bundled example tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMX_BUILD_TESTS=OFF
cmake --build build --target torvain neramond qmx-undo
scripts/make-example-tree.sh build/example
# -P: no pauses. The exit code is 1, since the example holds the EICAR test file.
build/scanner/app/torvain -P build/example || echo "torvain exit code: $?"
