#!/usr/bin/env bash
# False-positive rates of every detector on generated clean programs.
#
#   bench/false_positives.sh BUILD_DIR [FILES] [CHECK_FILES]
#
# BUILD_DIR is a build with the benchmarks on (-DQMX_BUILD_BENCH=ON); for the
# built-in rows to mean something, with the shared list built in
# (QMX_SIGNATURE_SOURCES). The shared list ../shared/signatures/viruses.db is
# added as a signature list when it is there.
#
# 1. fp_bench judges FILES programs of each kind (default 20,000) in process
#    and prints, per detector and per record kind, how many fire.
# 2. As a check of the in-process judging, CHECK_FILES programs of each kind
#    (default 1,000) are written to disk and the scanner itself is run over
#    them with -C -G and the list: its findings must equal fp_bench's
#    "any finding, -C -G" row for the same files.
# Needs nasm and zlib (scripts/install-deps.sh --tests).
set -euo pipefail
build=$(cd "${1:?usage: false_positives.sh BUILD_DIR [FILES] [CHECK_FILES]}" && pwd)
files=${2:-20000}
check=${3:-1000}
here=$(cd "$(dirname "$0")" && pwd)
shared_list=$here/../../shared/signatures/viruses.db
list_args=()
if [ -f "$shared_list" ]; then list_args=(--list "$shared_list"); fi
command -v nasm >/dev/null || { echo "nasm is missing (apt-get install nasm)"; exit 1; }

"$build/bench/fp_bench" --files "$files" "${list_args[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo
echo "check: $check programs of each kind through torvain -C -G"
"$build/bench/fp_bench" --files "$check" --write "$work/corpus" "${list_args[@]}" > "$work/table.txt"
sig_args=()
if [ -f "$shared_list" ]; then sig_args=(--signatures "$shared_list"); fi
for kind in random zlib text nasm; do
  expected=$(awk -v k="$kind" '
    /^detector \/ record kind/ { for (i = 1; i <= NF; i++) if ($i == k) col = i - 4 }
    /^any finding, -C -G/ { print $(5 + 2 * (col - 1)) }' "$work/table.txt")
  set +e
  "$build/scanner/app/torvain" -P -Q -N -C -G "${sig_args[@]}" "$work/corpus/$kind" > "$work/$kind.out"
  set -e
  found=$(grep -cE ' (INFECTED|SUSPICIOUS)$' "$work/$kind.out" || true)
  verdict=same
  [ "$found" = "$expected" ] || verdict=DIFFERENT
  printf '%-7s torvain found %s, fp_bench %s: %s\n' "$kind" "$found" "$expected" "$verdict"
  [ "$verdict" = same ] || exit 1
done
