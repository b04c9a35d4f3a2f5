#!/usr/bin/env bash
# Archives in the walk: torvain over a directory of ZIPs made by zip, each
# holding a few small DOS programs (one in ten also the anti-virus test
# file, deflated), compared in the same run with clamscan given the same
# signature. Both must report the same infected archives.
#
#   bench/archives.sh BUILD_DIR [ARCHIVES] [--make]
#
# The archives are made once and kept in BUILD_DIR/bench/zips-ARCHIVES (or
# in $QMX_ARCHIVES_CACHE/zips-ARCHIVES) for later runs. --make only makes
# them (needs zip alone) and prints their folder (bench/kit.sh uses it).
# Needs hyperfine, zip and clamav (clamscan) from Debian; no ClamAV database
# is used, only the signature this script writes. Prints archives per second
# for each program and the ratio of torvain's speed to clamscan's.
set -euo pipefail
build=$(cd "${1:?usage: archives.sh BUILD_DIR [ARCHIVES] [--make]}" && pwd)
archives=${2:-2000}
make_only=0
[ "${3:-}" = --make ] && make_only=1
tools=(zip)
[ "$make_only" = 1 ] || tools+=(hyperfine clamscan)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install hyperfine clamav zip)" >&2; exit 1; }
done
torvain=$build/scanner/app/torvain
cache=${QMX_ARCHIVES_CACHE:-$build/bench}/zips-$archives

# Programs of a few kilobytes: the hello program with varied padding, so the
# members deflate as real programs do, not to nothing.
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
make_zips() {
  local src=$cache.src
  rm -rf "$cache" "$src"
  mkdir -p "$cache" "$src"
  for i in 1 2 3 4; do
    { printf '\xb4\x09\xba\x09\x01\xcd\x21\xcd\x20Hello$'; head -c $((3000 * i)) /dev/urandom | base64 -w 64; } \
      > "$src/PROG$i.COM"
  done
  { printf '%s' "$eicar"; head -c 2000 /dev/urandom | base64 -w 64; } > "$src/TEST.COM"
  printf 'Read me.\r\n' > "$src/README.TXT"
  echo "archives: writing $archives to $cache" >&2
  (
    cd "$src"
    for ((n = 0; n < archives; n++)); do
      if ((n % 10 == 0)); then
        zip -q -9 "$cache/P$n.ZIP" PROG1.COM PROG2.COM TEST.COM README.TXT
      else
        zip -q -9 "$cache/P$n.ZIP" PROG1.COM PROG2.COM PROG3.COM PROG4.COM README.TXT
      fi
    done
  )
  rm -rf "$src"
  touch "$cache.done"
}
[ -e "$cache.done" ] || make_zips
if [ "$make_only" = 1 ]; then echo "$cache"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The test file's first 16 bytes, the record torvain carries, for clamscan.
printf 'Test:0:*:%s\n' "$(printf '%s' "${eicar:0:16}" | od -An -tx1 | tr -d ' \n')" > "$work/sigs.ndb"
echo "archives: $archives ($(du -sh "$cache" | cut -f1)), infected: $(((archives + 9) / 10))"

# Both find the same archives.
found_t=$("$torvain" -P -Q -N "$cache" | grep -c 'INFECTED' || true)
found_c=$(clamscan --no-summary --infected -d "$work/sigs.ndb" -r "$cache" | grep -c 'FOUND' || true)
echo "infected members found: torvain $found_t, clamscan $found_c"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n torvain "$torvain -P -Q -N $cache > /dev/null || test \$? = 1" \
  -n clamscan "clamscan --no-summary --infected -d $work/sigs.ndb -r $cache > /dev/null || test \$? = 1"

awk -v n="$archives" '
  /"command":/ { gsub(/[",]/, "", $2); name = $2 }
  /"mean":/ { gsub(/,/, "", $2); mean[name] = $2 }
  END {
    for (k in mean) printf "%-9s %10.0f archives/s  (%.3f s)\n", k, n / mean[k], mean[k]
    printf "torvain is %.1f x clamscan\n", mean["clamscan"] / mean["torvain"]
  }' "$work/times.json"
