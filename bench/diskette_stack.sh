#!/usr/bin/env bash
# A box of diskette images: torvain working through a stack of COUNT 1.44 MB
# FAT12 images (-M, one --floppy A= line each in a machine file), compared in
# the same run with listing every image with mtools (mdir -/) and with
# clamscan given the built-in records as signatures.
#
#   bench/diskette_stack.sh BUILD_DIR [COUNT]
#
# BUILD_DIR is a build with the benchmarks on (-DQMX_BUILD_BENCH=ON). Needs
# mkfs.fat and mtools (dosfstools, mtools) and hyperfine; clamscan (clamav)
# is left out of the table when it is missing. Prints images per second for
# each and torvain's speed against the others'.
set -euo pipefail
build=$(cd "${1:?usage: diskette_stack.sh BUILD_DIR [COUNT]}" && pwd)
count=${2:-1000}
for tool in hyperfine mkfs.fat mcopy mdir; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install hyperfine dosfstools mtools)"; exit 1; }
done
listing=$build/scanner/engine/builtin_signatures.lst
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Six small programs a diskette, from the benchmark tree (every 100th of
# which carries a built-in record), in a directory and the root.
"$build/bench/make_tree" "$work/tree" $((count * 6)) "$listing" > /dev/null
mapfile -t programs < <(find "$work/tree" -type f | sort)
mkdir -p "$work/img"
machine=$work/stack.machine
: > "$machine"
for ((i = 0; i < count; i++)); do
  image=$(printf '%s/img/DISK%04d.IMG' "$work" "$i")
  mkfs.fat -C -F 12 "$image" 1440 > /dev/null
  mmd -i "$image" ::GAME
  mcopy -i "$image" "${programs[@]:i*6:3}" ::
  mcopy -i "$image" "${programs[@]:i*6+3:3}" ::GAME
  echo "floppy A=$image,ro" >> "$machine"
done
echo "images: $count of 1.44 MB, $((count * 6)) programs"

torvain=$build/scanner/app/torvain
commands=(-n torvain "$torvain --machine $machine --no-journal -M -P -Q -N A: > /dev/null || test \$? = 1"
          -n mdir "for f in $work/img/*.IMG; do mdir -/ -i \$f ::; done > /dev/null")
if command -v clamscan > /dev/null; then
  awk -v ndb="$work/sigs.ndb" '
    /^(fixed|masked) / {
      line = $0
      q1 = index(line, "\""); rest = substr(line, q1 + 1); q2 = index(rest, "\"")
      hex = substr(rest, q2 + 1); sub(/ *#.*/, "", hex); gsub(/ /, "", hex)
      printf "Sig%d:0:*:%s\n", ++n, tolower(hex) >> ndb
    }' "$listing"
  commands+=(-n clamscan "clamscan --no-summary --infected -d $work/sigs.ndb -r $work/img > /dev/null || test \$? = 1")
else
  echo "clamscan is missing (apt-get install clamav): left out"
fi
hyperfine --warmup 1 --runs 3 --export-json "$work/times.json" "${commands[@]}"

awk -v images="$count" '
  /"command":/ { gsub(/[",]/, "", $2); name = $2 }
  /"mean":/ { gsub(/,/, "", $2); mean[name] = $2 }
  END {
    for (n in mean) printf "%-9s %10.0f images/s  (%.3f s)\n", n, images / mean[n], mean[n]
    for (n in mean) if (n != "torvain") printf "torvain is %.1f x %s\n", mean[n] / mean["torvain"], n
  }' "$work/times.json"
