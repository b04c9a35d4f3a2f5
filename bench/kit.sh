#!/usr/bin/env bash
# The benchmark kit: torvain side by side with yara, clamscan and the bare
# limits (bench/io_limit.c for trees of programs, bench/used_limit.c for
# archives and disk images) in one run, ending with the whole table in
# markdown.
#
#   bench/kit.sh BUILD_DIR [--quick] [--big]
#
# BUILD_DIR: a build with the benchmarks on (-DQMX_BUILD_BENCH=ON), Release,
# best with a signature list built in so that the tables are of a real size
# (-DQMX_SIGNATURE_SOURCES=../shared/signatures/viruses.db). The same
# records go to yara (.yar hex strings) and clamscan (.ndb).
#
#   --quick  small sizes (500 and 2,000 files, 16 MB of random bytes, 200
#            ZIPs, 100 diskette images, 48 containers, three rounds): tries
#            every row in a minute or two (more the first time, when the
#            data is written).
#   --big    also the 200,000-file tree (about 3.3 GB, slow to write; keep it
#            with QMX_KIT_CACHE).
#
# Besides the trees of programs, every run has three rows of containers,
# each against bench/used_limit.c reading the same data once:
#   ZIPs     2,000 ZIPs made by zip (bench/archives.sh), torvain and clamscan
#            against every member inflated with libarchive (needs zip).
#   images   1,000 diskette images in a folder (bench/images.sh): the walk
#            opening each, the same images as a -M stack, mdir -/ over each,
#            and every sector the FAT volumes use read once (needs
#            dosfstools, mtools).
#   containers  500 archives and disk images of eight kinds
#            (bench/containers.sh): torvain and clamscan walking them, against
#            the archives inflated, the FAT volumes' used sectors and the VHD
#            and QCOW2 files read once (needs zip, p7zip-full, gcab, xorriso,
#            dosfstools, mtools, fdisk, qemu-utils, python3).
# A row whose tools are missing is left out with a note over the table.
# (--images and --containers, which once turned the last two on, are still
# taken and change nothing.)
# QMX_KIT_CACHE=DIR  keeps the generated trees and random files there and
#                    reuses them in later runs (default: a temporary folder).
# QMX_KIT_ROUNDS=N   interleaved rounds per row (default 5, quick 3).
#
# Every row is measured in rounds: each round runs every program of the row
# once, one after the other, and a program's figure is the median of its
# rounds, so a load that comes and goes on the machine falls on all of them.
# Warm rows start with one unmeasured round. Cold rows drop the page cache
# before every run (needs root; skipped with a note otherwise).
# Needs hyperfine, clamscan (clamav), yara and /usr/bin/time (time).
set -euo pipefail

usage() { echo "usage: bench/kit.sh BUILD_DIR [--quick] [--big]" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd) || usage
shift
quick=0
big=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --big) big=1 ;;
    --images | --containers) ;;
    *) usage ;;
  esac
done
for tool in hyperfine clamscan yara /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "kit: $tool is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
torvain=$build/scanner/app/torvain
listing=$build/scanner/engine/builtin_signatures.lst
for f in "$torvain" "$build/bench/make_tree" "$build/bench/io_limit" "$build/bench/used_limit" "$listing"; do
  [ -e "$f" ] || { echo "kit: $f is missing (build with -DQMX_BUILD_BENCH=ON)" >&2; exit 1; }
done

if [ "$quick" = 1 ]; then
  small=500 large=2000 rand_files=8 rand_mb=2 zip_count=200 image_count=100 container_count=48 rounds=${QMX_KIT_ROUNDS:-3}
  bench_args=(--benchmark_min_time=0.05)
else
  small=20000 large=200000 rand_files=256 rand_mb=4 zip_count=2000 image_count=1000 container_count=500 rounds=${QMX_KIT_ROUNDS:-5}
  bench_args=(--benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
  [ "$big" = 1 ] || large=0
fi
largest=32768   # file sizes 300 bytes to 32 KB, 16.5 KB on average

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${QMX_KIT_CACHE:-$work/cache}
mkdir -p "$cache" "$work/empty"
cache=$(cd "$cache" && pwd)
# Paths as they go into the command lines hyperfine runs.
q() { printf '%q' "$1"; }
torvain_q=$(q "$torvain") limit_q=$(q "$build/bench/io_limit") used_q=$(q "$build/bench/used_limit")
yar_q=$(q "$work/sigs.yar") ndb_q=$(q "$work/sigs.ndb") empty_q=$(q "$work/empty")

# The built-in records in the other programs' formats: ClamAV extended
# signatures (any file type, any offset) and YARA hex strings, "??" a
# wildcard byte in both.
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
records=$(wc -l < "$work/sigs.ndb")
listing_key=$(md5sum < "$listing" | cut -c1-8)

# A tree of N programs, made once per listing and kept in the cache.
tree() {
  local dir=$cache/tree-$1-$largest-$listing_key
  if [ ! -e "$dir.done" ]; then
    echo "kit: writing $1 programs to $dir" >&2
    rm -rf "$dir"
    "$build/bench/make_tree" "$dir" "$1" "$listing" "$largest"
    touch "$dir.done"
  fi
  echo "$dir"
}
random_files() {
  local dir=$cache/random-$rand_files-${rand_mb}M
  if [ ! -e "$dir.done" ]; then
    echo "kit: writing $rand_files files of $rand_mb MB of random bytes to $dir" >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    for i in $(seq -w 1 "$rand_files"); do head -c "${rand_mb}M" /dev/urandom > "$dir/R$i.BIN"; done
    touch "$dir.done"
  fi
  echo "$dir"
}

# torvain's --jobs only where this build has it.
jobs=0
if "$torvain" --help 2>&1 | grep -q -- '--jobs'; then jobs=1; fi
torvain_cmds() { # ARGS...: the torvain entries of a row (default, and --jobs 1), quoted
  echo "torvain"; echo "$torvain_q -P -Q -N $* > /dev/null || test \$? = 1"
  if [ "$jobs" = 1 ]; then
    echo "torvain-j1"; echo "$torvain_q --jobs 1 -P -Q -N $* > /dev/null || test \$? = 1"
  fi
}

# measure ROW WARMUP [hyperfine options ...] -- NAME COMMAND [NAME COMMAND ...]
# WARMUP unmeasured runs of each command before the first round. Appends
# "ROW NAME SECONDS" (median over the rounds) to $work/results.
measure() {
  local row=$1 warmup=$2; shift 2
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  local cmds=()
  while [ $# -gt 0 ]; do cmds+=(-n "$1" "$2"); shift 2; done
  local r
  echo "kit: $row ($rounds rounds)" >&2
  for r in $(seq 1 "$rounds"); do
    [ "$r" = 1 ] || warmup=0
    hyperfine --style none --warmup "$warmup" --runs 1 "${opts[@]}" --export-csv "$work/round.csv" "${cmds[@]}" > /dev/null
    tail -n +2 "$work/round.csv" | awk -F, -v row="$row" '{ print row, $1, $2 }' >> "$work/rounds"
  done
  awk -v row="$row" '$1 == row { t[$2] = t[$2] " " $3 }
    END { for (n in t) print row, n, t[n] }' "$work/rounds" |
  while read -r rrow name times; do
    echo "$rrow $name $(printf '%s\n' $times | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  done >> "$work/results"
}

# --- Tree scans ---------------------------------------------------------
tree_row() { # ROW DIR WARMUP [hyperfine options]
  local row=$1 dir; dir=$(q "$2"); shift 2
  local entries=()
  mapfile -t entries < <(torvain_cmds "$dir")
  measure "$row" "$@" -- "${entries[@]}" \
    yara "yara -r $yar_q $dir > /dev/null" \
    clamscan "clamscan --no-summary --infected -d $ndb_q -r $dir > /dev/null || test \$? = 1" \
    limit "$limit_q ends $dir > /dev/null"
}
small_tree=$(tree "$small")
small_bytes=$(du -sb --apparent-size "$small_tree" | cut -f1)
tree_row small "$small_tree" 1
large_bytes=0
if [ "$large" -gt 0 ]; then
  large_tree=$(tree "$large")
  large_bytes=$(du -sb --apparent-size "$large_tree" | cut -f1)
  tree_row large "$large_tree" 1
fi
cold_note=""
if (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
  tree_row cold "$small_tree" 0 --prepare "sync; echo 3 > /proc/sys/vm/drop_caches"
else
  cold_note="cold cache: skipped (cannot write /proc/sys/vm/drop_caches here; needs root)"
  echo "kit: $cold_note" >&2
fi

# --- Full pass over random bytes -----------------------------------------
rand_dir=$(random_files)
rand_bytes=$((rand_files * rand_mb * 1024 * 1024))
rand_q=$(q "$rand_dir")
mapfile -t entries < <(torvain_cmds -A -C "$rand_q")
measure full 1 -- "${entries[@]}" \
  yara "yara -r $yar_q $rand_q > /dev/null" \
  clamscan "clamscan --no-summary --infected -d $ndb_q -r $rand_q > /dev/null || test \$? = 1" \
  limit "$limit_q whole $rand_q > /dev/null"

# --- Containers: ZIPs, diskette images, archives and disk images ----------
# Each row against used_limit reading the same data once. A first,
# unmeasured run of each program keeps what it found and read for the notes
# over the table (and warms the cache for the rounds).
bench_dir=$(cd "$(dirname "$0")" && pwd)
missing() { # TOOL...: the ones not installed, each after a space
  local t
  for t in "$@"; do command -v "$t" > /dev/null || printf ' %s' "$t"; done
}
row_notes=()
eicar_ndb=$work/eicar.ndb
printf 'Test:0:*:%s\n' "$(printf 'X5O!P%%@AP[4\\PZX5' | od -An -tx1 | tr -d ' \n')" > "$eicar_ndb"
eicar_q=$(q "$eicar_ndb")
used_limit=$build/bench/used_limit
# What torvain's summary and used_limit's line say, for a note.
torvain_counted() { # OUT
  tr '\r' '\n' < "$1" | awk '/Virus Count/ { v = $NF } /Files +=/ { f = $NF }
    END { printf "torvain %s files, %s found", f, v + 0 }'
}
limit_counted() { # OUT
  sed 's/^[0-9]* files: /used_limit read /' "$1"
}

lack=$(missing zip)
if [ -z "$lack" ]; then
  zip_dir=$(QMX_ARCHIVES_CACHE=$cache bash "$bench_dir/archives.sh" "$build" "$zip_count" --make)
  zip_q=$(q "$zip_dir")
  "$torvain" -P -Q -N "$zip_dir" > "$work/zips.torvain" || test $? = 1
  clamscan --no-summary --infected -d "$eicar_ndb" -r "$zip_dir" > "$work/zips.clamscan" || test $? = 1
  "$used_limit" archives "$zip_dir" > "$work/zips.limit"
  row_notes+=("$zip_count ZIPs: $(torvain_counted "$work/zips.torvain"); clamscan $(grep -c 'FOUND$' "$work/zips.clamscan" || true) found; $(limit_counted "$work/zips.limit")")
  mapfile -t entries < <(torvain_cmds "$zip_q")
  measure zips 0 -- "${entries[@]}" \
    clamscan "clamscan --no-summary --infected -d $eicar_q -r $zip_q > /dev/null || test \$? = 1" \
    limit "$used_q archives $zip_q > /dev/null"
else
  row_notes+=("ZIPs: left out (missing:$lack)")
fi

lack=$(missing mkfs.fat mmd mcopy mdir)
if [ -z "$lack" ]; then
  image_dir=$(QMX_IMAGES_CACHE=$cache bash "$bench_dir/images.sh" "$build" "$image_count" --make)
  for f in "$image_dir"/*.img; do echo "floppy A=$f,ro"; done > "$work/stack.machine"
  image_q=$(q "$image_dir")
  "$torvain" -P "$image_dir" > "$work/images.torvain" || test $? = 1
  "$used_limit" fat "$image_dir" > "$work/images.limit"
  row_notes+=("$image_count images: $(torvain_counted "$work/images.torvain") (the walk); $(limit_counted "$work/images.limit")")
  measure images 0 -- \
    walk "$torvain_q -P --format=lines $image_q > /dev/null || test \$? = 1" \
    stack "$torvain_q --machine $(q "$work/stack.machine") --no-journal -M -P --format=lines A: > /dev/null || test \$? = 1" \
    mdir "for f in $image_q/*.img; do mdir -/ -i \"\$f\" ::; done > /dev/null" \
    limit "$used_q fat $image_q > /dev/null"
else
  row_notes+=("diskette images: left out (missing:$lack)")
fi

lack=$(missing zip 7z gcab xorriso mkfs.fat mcopy mmd sfdisk qemu-img python3)
if [ -z "$lack" ]; then
  container_dir=$(QMX_CONTAINERS_CACHE=$cache bash "$bench_dir/containers.sh" "$build" "$container_count" --make)
  container_q=$(q "$container_dir")
  rc=0
  "$torvain" -P "$container_dir" > "$work/containers.torvain" || rc=$?
  [ "$rc" -le 1 ] || [ "$rc" = 3 ] || { echo "kit: torvain exited $rc on $container_dir" >&2; exit 1; }
  clamscan -r --no-summary --infected -d "$eicar_ndb" "$container_dir" > "$work/containers.clamscan" 2>&1 || test $? -le 2
  "$used_limit" used "$container_dir" > "$work/containers.limit"
  row_notes+=("$container_count containers: $(torvain_counted "$work/containers.torvain"); clamscan $(grep -c 'FOUND$' "$work/containers.clamscan" || true) found; $(limit_counted "$work/containers.limit")")
  measure containers 0 -- \
    torvain "$torvain_q -P --format=lines $container_q > /dev/null; test \$? -le 1 -o \$? = 3" \
    clamscan "clamscan -r --no-summary --infected -d $eicar_q $container_q > /dev/null 2>&1; test \$? -le 2" \
    limit "$used_q used $container_q > /dev/null"
else
  row_notes+=("containers: left out (missing:$lack)")
fi

# --- Start-up on an empty directory (no shell in between) ----------------
startup_entries=(torvain "$torvain_q -P -Q -N $empty_q")
[ "$jobs" = 1 ] && startup_entries+=(torvain-j1 "$torvain_q --jobs 1 -P -Q -N $empty_q")
saved_rounds=$rounds
rounds=$((rounds * 3))
measure startup 3 -N -i -- "${startup_entries[@]}" \
  yara "yara $yar_q $empty_q" \
  clamscan "clamscan --no-summary -d $ndb_q $empty_q" \
  limit "/bin/true"
rounds=$saved_rounds

# --- Signature lists given with --signatures: load time over start-up -----
# The shared list (when it is beside the repository) and a generated list of
# random scan strings: what a user's own list costs before the first file is
# read. A run accepts lists of 25,000 entries together; the generated one is
# that long.
shared_list=$(cd "$(dirname "$0")/.." && pwd)/../shared/signatures/viruses.db
big_lines=25000
big_list=$cache/list-$big_lines.txt
if [ ! -e "$big_list" ]; then
  echo "kit: writing a list of $big_lines generated records to $big_list" >&2
  python3 -c "
import random, sys
r = random.Random(1)
with open(sys.argv[1], 'w') as f:
    for i in range(int(sys.argv[2])):
        f.write('Gen.%d=%s\\n' % (i, bytes(r.randrange(256) for _ in range(r.randrange(10, 33))).hex()))
" "$big_list" "$big_lines"
fi
list_entries=(none "$torvain_q -P -Q -N $empty_q" generated "$torvain_q --signatures $(q "$big_list") -P -Q -N $empty_q")
[ -f "$shared_list" ] && list_entries+=(shared "$torvain_q --signatures $(q "$shared_list") -P -Q -N $empty_q")
measure lists 1 -N -i -- "${list_entries[@]}"
/usr/bin/time -f %M -o "$work/peak" "$torvain" --signatures "$big_list" -P -Q -N "$work/empty" > /dev/null 2>&1 || true
echo "memory list $(tail -n 1 "$work/peak")" >> "$work/results"

# --- neramond's Look for MBR over a whole disk, against dd of the image ------
# The search reads every track; dd of the same image, warm, is its limit.
disk_mb=$([ "$quick" = 1 ] && echo 256 || echo 2048)
disk=$cache/disk-${disk_mb}M.img
if [ ! -e "$disk" ]; then
  echo "kit: writing a $disk_mb MB disk image to $disk" >&2
  head -c "${disk_mb}M" /dev/urandom > "$disk"
fi
neramond_q=$(q "$build/repair/neramond")
measure search 1 -- \
  neramond "$neramond_q --list --disk 80=$(q "$disk"),ro --search mbr > /dev/null" \
  dd "dd if=$(q "$disk") of=/dev/null bs=1M status=none"

# --- Peak memory of the small tree scan, and what each program found -----
peak() { # NAME COMMAND...
  local name=$1; shift
  /usr/bin/time -f %M -o "$work/peak" "$@" > "$work/out.$name" 2> /dev/null || true
  echo "memory $name $(tail -n 1 "$work/peak")" >> "$work/results"
}
echo "kit: peak memory" >&2
peak torvain "$torvain" -P -Q -N "$small_tree"
[ "$jobs" = 1 ] && peak torvain-j1 "$torvain" --jobs 1 -P -Q -N "$small_tree"
peak yara yara -r "$work/sigs.yar" "$small_tree"
peak clamscan clamscan --no-summary --infected -d "$work/sigs.ndb" -r "$small_tree"
peak limit "$build/bench/io_limit" ends "$small_tree"
found="torvain $(tr '\r' '\n' < "$work/out.torvain" |
  awk '/Virus Count/ { v = $NF } /Suspicious/ { s = $NF } /Files +=/ { f = $NF } END { print v + s " in " f " files" }')"
found="$found, yara $(sed 's/^[^ ]* //' "$work/out.yara" | sort -u | wc -l) files"
found="$found, clamscan $(grep -c 'FOUND$' "$work/out.clamscan" || true) files"
found="$found; io_limit read $(cut -d' ' -f1 "$work/out.limit") files"

# --- The matcher alone -----------------------------------------------------
matcher_note=""
if [ -x "$build/bench/yara_bench" ]; then
  echo "kit: matcher (Google Benchmark)" >&2
  "$build/bench/yara_bench" "${bench_args[@]}" --benchmark_format=json 2> /dev/null > "$work/matcher.json" || true
  # One line per benchmark: its data argument, then its counters.
  awk '
    /"name": "BM_MatcherVersusYara\/x86code:[01]"/ { cur = ($0 ~ /x86code:1/) ? "x86" : "random"; next }
    /"name": "BM_MatcherVersusYara\/x86code:[01]_(mean|stddev|cv)"/ { cur = ""; next }
    /"name": "BM_MatcherVersusYara\/x86code:[01]_median"/ { cur = ($0 ~ /x86code:1/) ? "x86" : "random"; next }
    cur != "" && /"(torvain_MB\/s|yara_MB\/s|yara1M_MB\/s|read64_MB\/s|byte_MB\/s|error_message)":/ {
      key = $1; gsub(/[":]/, "", key); val = $0; sub(/^[^:]*: */, "", val); gsub(/[",]/, "", val)
      print "matcher", cur "." key, val
    }' "$work/matcher.json" >> "$work/results"
  grep -q '^matcher .*torvain_MB/s' "$work/results" || matcher_note="matcher: yara_bench gave no figures (see $build/bench/yara_bench)"
else
  matcher_note="matcher: no yara_bench in this build (libyara-dev missing when it was configured)"
fi

# --- The table -------------------------------------------------------------
echo
echo "Benchmark kit, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
echo "build: $build (${build_type:-no build type}; $records records in the tables; torvain --jobs: $([ "$jobs" = 1 ] && echo yes || echo 'not in this build'))"
echo "medians of $rounds interleaved rounds (start-up: $((rounds * 3))); yara $(yara --version) with default threads; $(clamscan --version | cut -d/ -f1)"
echo "found in the $small-file tree: $found"
[ -n "$cold_note" ] && echo "$cold_note"
[ -n "$matcher_note" ] && echo "$matcher_note"
for note in "${row_notes[@]}"; do echo "$note"; done
echo
awk -v small="$small" -v large="$large" -v small_bytes="$small_bytes" -v large_bytes="$large_bytes" \
    -v rand_bytes="$rand_bytes" -v jobs="$jobs" -v zip_count="$zip_count" -v image_count="$image_count" -v container_count="$container_count" -v yver="$(yara --version)" -v big_lines="$big_lines" -v disk_mb="$disk_mb" '
  { v[$1 "," $2] = $3 }
  function has(k) { return (k in v) && v[k] != "" }
  function secs(t) { return t < 0.1 ? sprintf("%.1f ms", t * 1000) : t < 10 ? sprintf("%.2f s", t) : sprintf("%.1f s", t) }
  function num(x,   s, out) {   # 23500 -> 23,500
    s = sprintf("%.0f", x); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    return s out
  }
  function rate(bytes, t) { return bytes / t >= 1e9 ? sprintf("%.1f GB/s", bytes / t / 1e9) : sprintf("%.0f MB/s", bytes / t / 1e6) }
  function size(b) { return b >= 1e9 ? sprintf("%.1f GB", b / 1e9) : sprintf("%.0f MB", b / 1e6) }
  function tree(row, files, bytes, label,   t, cell) {
    if (!has(row ",torvain")) return
    t = v[row ",torvain"]
    cell = secs(t) " (" num(files / t) " files/s)"
    if (jobs) cell = cell "; --jobs 1: " secs(v[row ",torvain-j1"]) " (" num(files / v[row ",torvain-j1"]) " files/s)"
    printf "| %s | %s | %s | %s | %s (open, read first and last 4 KB, close) | %.2f |\n", label, cell,
      secs(v[row ",yara"]), secs(v[row ",clamscan"]), secs(v[row ",limit"]), v[row ",limit"] / t
  }
  function mb(k) { return !has(k) ? "?" : v[k] >= 1000 ? sprintf("%.1f GB/s", v[k] / 1000) : sprintf("%.0f MB/s", v[k]) }
  END {
    printf "| work | torvain | yara %s | clamscan | bare limit | torvain / limit |\n|---|---|---|---|---|---|\n", yver
    tree("small", small, small_bytes, num(small) " generated DOS programs, " size(small_bytes))
    if (large > 0) tree("large", large, large_bytes, num(large) " programs, " size(large_bytes))
    tree("cold", small, small_bytes, num(small) " programs, cold cache")
    if (has("full,torvain")) {
      t = v["full,torvain"]
      cell = rate(rand_bytes, t)
      if (jobs) cell = cell "; --jobs 1: " rate(rand_bytes, v["full,torvain-j1"])
      printf "| `-C` over %s of random bytes | %s | %s | %s | %s (4 KB reads) | %.2f |\n", size(rand_bytes), cell,
        rate(rand_bytes, v["full,yara"]), rate(rand_bytes, v["full,clamscan"]), rate(rand_bytes, v["full,limit"]),
        v["full,limit"] / t
    }
    if (has("matcher,random.torvain_MB/s")) {
      tv = mb("matcher,random.torvain_MB/s") " / " mb("matcher,x86.torvain_MB/s")
      ya = mb("matcher,random.yara_MB/s") " / " mb("matcher,x86.yara_MB/s") " (a call per 4 KB; " \
           mb("matcher,random.yara1M_MB/s") " / " mb("matcher,x86.yara1M_MB/s") " in one 1 MiB call)"
      lim = "64-bit loop " mb("matcher,random.read64_MB/s") " / " mb("matcher,x86.read64_MB/s") ", byte loop " \
            mb("matcher,random.byte_MB/s") " / " mb("matcher,x86.byte_MB/s")
      ratio = "vs 64-bit loop " sprintf("%.2f", v["matcher,random.torvain_MB/s"] / v["matcher,random.read64_MB/s"])
      if (has("matcher,x86.read64_MB/s"))
        ratio = ratio " / " sprintf("%.2f", v["matcher,x86.torvain_MB/s"] / v["matcher,x86.read64_MB/s"])
      ratio = ratio "; vs yara " sprintf("%.1fx", v["matcher,random.torvain_MB/s"] / v["matcher,random.yara_MB/s"])
      if (has("matcher,x86.yara_MB/s"))
        ratio = ratio " / " sprintf("%.1fx", v["matcher,x86.torvain_MB/s"] / v["matcher,x86.yara_MB/s"])
      printf "| matcher, 1 MiB in different 4 KB blocks (random / x86 code) | %s | %s | — | %s | %s |\n", tv, ya, lim, ratio
    }
    if (has("zips,torvain")) {
      t = v["zips,torvain"]
      cell = secs(t) " (" num(zip_count / t) " ZIPs/s)"
      if (jobs) cell = cell "; --jobs 1: " secs(v["zips,torvain-j1"])
      printf "| %s ZIPs made by zip, 5 members each | %s | — | %s | %s (every member inflated, libarchive) | %.2f; %.1fx clamscan |\n",
        num(zip_count), cell, secs(v["zips,clamscan"]), secs(v["zips,limit"]), v["zips,limit"] / t,
        v["zips,clamscan"] / t
    }
    if (has("images,walk"))
      printf "| %s diskette images in a folder (walked; as a -M stack) | %s; stack %s | — | — | %s (every used sector once, pread); `mdir -/` each %s | %.2f; walk / stack %.2f |\n",
        num(image_count), secs(v["images,walk"]), secs(v["images,stack"]), secs(v["images,limit"]), secs(v["images,mdir"]),
        v["images,limit"] / v["images,walk"], v["images,walk"] / v["images,stack"]
    if (has("containers,torvain"))
      printf "| %s containers (ISO of ZIPs, 7z, CAB, RAR, ZIP, diskette, VHD, QCOW2) walked | %s (%s a second) | — | %s (%s a second) | %s (the used data once) | %.2f; clamscan / torvain %.2f |\n",
        num(container_count), secs(v["containers,torvain"]), num(container_count / v["containers,torvain"]),
        secs(v["containers,clamscan"]), num(container_count / v["containers,clamscan"]), secs(v["containers,limit"]),
        v["containers,limit"] / v["containers,torvain"], v["containers,clamscan"] / v["containers,torvain"]
    if (has("lists,none")) {
      cell = sprintf("generated %s lines: %.2f s, %.0f MB", num(big_lines), v["lists,generated"] - v["lists,none"], v["memory,list"] / 1024)
      if (has("lists,shared")) cell = sprintf("shared list: %.1f ms; ", (v["lists,shared"] - v["lists,none"]) * 1000) cell
      printf "| `--signatures` load (over start-up %.1f ms) | %s | — | — | — | — |\n", v["lists,none"] * 1000, cell
    }
    if (has("search,neramond"))
      printf "| neramond Look for MBR over a %s MB image | %s | — | — | `dd` %s | %.2f |\n", disk_mb,
        secs(v["search,neramond"]), secs(v["search,dd"]), v["search,dd"] / v["search,neramond"]
    ms = "%.1f ms"
    cell = sprintf(ms, v["startup,torvain"] * 1000)
    if (jobs) cell = cell "; --jobs 1: " sprintf(ms, v["startup,torvain-j1"] * 1000)
    printf "| start-up, empty directory | %s | " ms " | " ms " | `/bin/true` " ms " | — |\n", cell,
      v["startup,yara"] * 1000, v["startup,clamscan"] * 1000, v["startup,limit"] * 1000
    cell = sprintf("%.1f MB", v["memory,torvain"] / 1024)
    if (jobs) cell = cell "; --jobs 1: " sprintf("%.1f MB", v["memory,torvain-j1"] / 1024)
    printf "| peak memory, %s-file tree scan | %s | %.1f MB | %.1f MB | io_limit %.1f MB | — |\n", num(small), cell,
      v["memory,yara"] / 1024, v["memory,clamscan"] / 1024, v["memory,limit"] / 1024
  }' "$work/results"
