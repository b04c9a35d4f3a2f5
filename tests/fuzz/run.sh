#!/usr/bin/env bash
# Runs every libFuzzer program (*_fuzz) of a fuzz build for SECONDS each, on
# a scratch copy of its seed corpus from tests/fuzz/corpus/<name>/ (so the
# inputs it finds do not land in the source tree). Exits non-zero when any
# program fails: a crash, a sanitizer report, a timeout or a leak.
#
#   CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQMX_FUZZ=ON -DQMX_BUILD_TESTS=OFF
#   ninja -C build-fuzz && bash tests/fuzz/run.sh build-fuzz 60
#
# Crash inputs are kept under BUILD_DIR/fuzz-artifacts/, logs under BUILD_DIR/fuzz-logs/.
set -euo pipefail

if [[ $# -ne 2 || ! -d $1 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mapfile -t programs < <(find "$build" -type f -name '*_fuzz' -perm -u+x | sort)
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "no *_fuzz programs under $build (configure with -DQMX_FUZZ=ON and build first)" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
mkdir -p "$artifacts" "$logs"

failed=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  corpus=$scratch/$name
  mkdir -p "$corpus"
  if [[ -d $here/corpus/$name ]]; then
    cp -R "$here/corpus/$name/." "$corpus/"
  else
    echo "warning: no seed corpus for $name" >&2
  fi
  log=$logs/$name.log
  echo "== $name: ${seconds}s"
  if "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "   ok, ${runs:-?} inputs"
  else
    echo "   FAILED, see $log and $artifacts"
    tail -n 30 "$log"
    failed+=("$name")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#programs[@]} fuzz programs ran ${seconds}s without a failure"
