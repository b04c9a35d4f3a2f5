#!/usr/bin/env bash
# A collection folder of diskette images: torvain walking a folder of COUNT
# 1.44 MB FAT12 images (each opened, its boot sector checked and its volume
# walked), against the same images given as a -M stack of A: diskettes, and
# against listing every image with mtools (mdir -/). Both torvain runs must
# name the one image holding the anti-virus test file.
#
#   bench/images.sh BUILD_DIR [COUNT] [--make]
#
# BUILD_DIR is a torvain build, best Release. The images are made once, with
# mkfs.fat and mcopy, and kept in BUILD_DIR/bench/images-COUNT (or in
# $QMX_IMAGES_CACHE/images-COUNT) for later runs. --make only makes them and
# prints their folder (bench/kit.sh uses it). Needs hyperfine, dosfstools and
# mtools. Prints the median of each and the walk's time against the others';
# the walk should take no more than 1.2 times the stack.
set -euo pipefail
build=$(cd "${1:?usage: images.sh BUILD_DIR [COUNT] [--make]}" && pwd)
count=${2:-1000}
make_only=0
[ "${3:-}" = --make ] && make_only=1
for tool in hyperfine mkfs.fat mmd mcopy mdir; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install hyperfine dosfstools mtools)" >&2; exit 1; }
done
torvain=$build/scanner/app/torvain
[ -x "$torvain" ] || { echo "$torvain is missing" >&2; exit 1; }
cache=${QMX_IMAGES_CACHE:-$build/bench}/images-$count
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
infected=$((count / 2))   # the image with the test file

# Names as a TOSEC collection gives them: spaces, commas and brackets.
titles=(Space Quest Castle Dungeon Falcon Lemming Pinball Sokoban Tetris Wizard)
publishers=("Sierra On-Line, Inc." "Epyx" "Broderbund Software" "Psygnosis, Ltd." "Apogee")
image_name() { # INDEX
  local i=$1
  printf '%s %s %04d (19%02d)(%s)(Disk %d of 2)%s.img' "${titles[i % 10]}" "${titles[i / 10 % 10]}" \
    "$i" $((85 + i % 12)) "${publishers[i % 5]}" $((i % 2 + 1)) "$([ $((i % 3)) = 0 ] && echo '[a]' || echo '[cr TRSI]')"
}

# Twelve small programs (the hello program padded to 1-4 KB, as text so that
# no padding looks like code) shared out among the images, 3 to 6 an image,
# in a directory of each; one image also holds the test file.
make_images() {
  local src=$cache.src i n image
  rm -rf "$cache" "$src"
  mkdir -p "$cache" "$src"
  for ((n = 0; n < 12; n++)); do
    { printf '\xb4\x09\xba\x09\x01\xcd\x21\xcd\x20Hello$'; head -c $((768 + 256 * n)) /dev/urandom | base64 -w 64; } \
      > "$src/PROG$n.COM"
  done
  printf '%s' "$eicar" > "$src/TEST.COM"
  echo "images: writing $count to $cache" >&2
  for ((i = 0; i < count; i++)); do
    image=$cache/$(image_name "$i")
    mkfs.fat -C -F 12 "$image" 1440 > /dev/null
    mmd -i "$image" ::GAME
    local files=()
    for ((n = 0; n < 3 + i % 4; n++)); do files+=("$src/PROG$(((i + n) % 12)).COM"); done
    [ "$i" = "$infected" ] && files+=("$src/TEST.COM")
    mcopy -i "$image" "${files[@]}" ::GAME
  done
  rm -rf "$src"
  touch "$cache.done"
}
[ -e "$cache.done" ] || make_images
if [ "$make_only" = 1 ]; then echo "$cache"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stack: one --floppy A= line per image in a machine file, read-only.
# The command line would be too long for the shell that hyperfine starts.
machine=$work/stack.machine
for f in "$cache"/*.img; do echo "floppy A=$f,ro"; done > "$machine"
q() { printf '%q' "$1"; }
walk="$(q "$torvain") -P --format=lines $(q "$cache")"
stack="$(q "$torvain") --machine $(q "$machine") --no-journal -M -P --format=lines A:"
mdir_loop="for f in $(q "$cache")/*.img; do mdir -/ -i \"\$f\" ::; done"

# Both name the image with the test file, and the file in it.
want=$(image_name "$infected")
eval "$walk" > "$work/walk.out" || test $? = 1
eval "$stack" > "$work/stack.out" || test $? = 1
found_walk=$(grep -F "$want" "$work/walk.out" | grep -c 'TEST.COM.*EICAR' || true)
found_stack=$(grep -c 'TEST.COM.*EICAR' "$work/stack.out" || true)
echo "images: $count of 1.44 MB in $cache; the test file found by the walk $found_walk, by the stack $found_stack"
if [ "$found_walk" != 1 ] || [ "$found_stack" != 1 ]; then
  echo "images: the two runs do not both find the test file once; see the outputs:" >&2
  grep -i 'eicar\|error' "$work/walk.out" "$work/stack.out" >&2 || true
  exit 1
fi

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n walk "$walk > /dev/null || test \$? = 1" \
  -n stack "$stack > /dev/null || test \$? = 1" \
  -n mdir "$mdir_loop > /dev/null"

awk -v images="$count" '
  /"command":/ { gsub(/[",]/, "", $2); name = $2 }
  /"median":/ { gsub(/,/, "", $2); median[name] = $2 }
  END {
    for (n in median) printf "%-6s median %7.3f s  %6.0f images/s\n", n, median[n], images / median[n]
    r = median["walk"] / median["stack"]
    printf "walk / stack %.2f (goal at most 1.20: %s)\n", r, r <= 1.2 ? "met" : "NOT met"
    printf "walk / mdir  %.2f\n", median["walk"] / median["mdir"]
  }' "$work/times.json"
