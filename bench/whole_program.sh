#!/usr/bin/env bash
# Whole-program speed: torvain over a tree of small DOS programs, compared in
# the same run with clamscan and yara given the same signatures.
#
#   bench/whole_program.sh BUILD_DIR [FILES]
#
# BUILD_DIR is a build with the benchmarks on (-DQMX_BUILD_BENCH=ON) and,
# for a fair table size, a scan-string list built in (QMX_SIGNATURE_SOURCES).
# Needs hyperfine, clamav (clamscan) and yara from Debian. Prints files per
# second for each program and the ratio of torvain's speed to each other's.
set -euo pipefail
build=$(cd "${1:?usage: whole_program.sh BUILD_DIR [FILES]}" && pwd)
files=${2:-20000}
for tool in hyperfine clamscan yara; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install hyperfine clamav yara)"; exit 1; }
done
listing=$build/scanner/engine/builtin_signatures.lst
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/make_tree" "$work/tree" "$files" "$listing"

# The built-in records in the other programs' formats: ClamAV extended
# signatures (any file type, any offset) and YARA hex strings.
awk -v ndb="$work/sigs.ndb" -v yar="$work/sigs.yar" '
  /^(fixed|masked) / {
    line = $0
    q1 = index(line, "\""); rest = substr(line, q1 + 1); q2 = index(rest, "\"")
    hex = substr(rest, q2 + 1); sub(/ *#.*/, "", hex); gsub(/^ +| +$/, "", hex)
    n++
    flat = hex; gsub(/ /, "", flat)
    printf "Sig%d:0:*:%s\n", n, tolower(flat) >> ndb
    printf "rule sig%d { strings: $a = { %s } condition: $a }\n", n, hex >> yar
  }' "$listing"
echo "signatures: $(wc -l < "$work/sigs.ndb"); files: $files"

torvain=$build/scanner/app/torvain
hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n torvain "$torvain -P -Q -N $work/tree > /dev/null || test \$? = 1" \
  -n clamscan "clamscan --no-summary --infected -d $work/sigs.ndb -r $work/tree > /dev/null || test \$? = 1" \
  -n yara "yara -r $work/sigs.yar $work/tree > /dev/null"

awk -v files="$files" '
  /"command":/ { gsub(/[",]/, "", $2); name = $2 }
  /"mean":/ { gsub(/,/, "", $2); mean[name] = $2 }
  END {
    for (n in mean) printf "%-9s %10.0f files/s  (%.3f s)\n", n, files / mean[n], mean[n]
    printf "torvain is %.1f x clamscan, %.1f x yara\n", mean["clamscan"] / mean["torvain"], mean["yara"] / mean["torvain"]
  }' "$work/times.json"
