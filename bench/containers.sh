#!/usr/bin/env bash
# A mixed collection of containers: torvain walking a folder of COUNT
# archives and images of eight kinds, each made by its real tool (ISO 9660
# of ZIPs, 7z, CAB, RAR, ZIP, 1.44 MB FAT12 diskettes, VHD and QCOW2 of a
# partitioned FAT16 disk), against clamscan given one signature, the test
# file's. One container in 49, of every kind in turn, holds the anti-virus
# test file.
#
#   bench/containers.sh BUILD_DIR [COUNT] [--make]
#
# BUILD_DIR is a torvain build, best Release. The containers are made once
# and kept in BUILD_DIR/bench/containers-COUNT (or in
# $QMX_CONTAINERS_CACHE/containers-COUNT) for later runs. --make only makes
# them and prints their folder (bench/kit.sh uses it). Needs hyperfine,
# clamav, zip, p7zip-full, gcab, xorriso, dosfstools, mtools, fdisk
# (sfdisk), qemu-utils and python3. Prints the median of each, their ratio,
# and the infected containers each found against those made infected, with
# what each could not open.
set -euo pipefail
build=$(cd "${1:?usage: containers.sh BUILD_DIR [COUNT] [--make]}" && pwd)
count=${2:-500}
make_only=0
[ "${3:-}" = --make ] && make_only=1
for tool in hyperfine clamscan zip 7z gcab xorriso mkfs.fat mcopy mmd sfdisk qemu-img python3; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing (apt-get install hyperfine clamav zip p7zip-full gcab xorriso dosfstools mtools fdisk qemu-utils python3)" >&2
    exit 1
  }
done
torvain=$build/scanner/app/torvain
[ -x "$torvain" ] || { echo "$torvain is missing" >&2; exit 1; }
cache=${QMX_CONTAINERS_CACHE:-$build/bench}/containers-$count
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
kinds=(ISO 7Z CAB RAR ZIP IMG VHD QCOW2)

# Container I: its kind goes round the list; 49 is prime to 8, so the
# infected ones (I a multiple of 49) fall on every kind.
kind_of() { echo "${kinds[$1 % ${#kinds[@]}]}"; }
name_of() { printf 'C%04d.%s' "$1" "$(kind_of "$1")"; }
is_infected() { [ $(($1 % 49)) = 0 ]; }

# A RAR 1.5-4.x archive of stored members (no Debian tool writes RAR),
# laid out as the format's published description has it: the marker, the
# main header, a file header (with the data behind it) a member and the end
# block, each header led by the low 16 bits of the CRC-32 of the rest of it.
write_rar() { # OUT FILE...
  python3 - "$@" << 'EOF'
import os, struct, sys, zlib
def block(rest):
    return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest
out = bytearray(b"Rar!\x1a\x07\x00")
out += block(struct.pack("<BHHHI", 0x73, 0, 13, 0, 0))
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    name = ("GAMES\\" + os.path.basename(path)).encode()
    head = struct.pack("<BHHIIBIIBBHI", 0x74, 0x8000, 32 + len(name), len(data), len(data),
                       0, zlib.crc32(data), 0x5A210000, 20, 0x30, len(name), 0x20)
    out += block(head + name) + data
out += block(struct.pack("<BHH", 0x7B, 0x4000, 7))
open(sys.argv[1], "wb").write(out)
EOF
}

# A 16 MB hard disk of one FAT16 partition from sector 2048, the files in a
# directory of it, as a raw image.
write_disk() { # OUT FILE...
  local out=$1; shift
  truncate -s 16M "$out"
  echo 'start=2048, type=6' | sfdisk -q "$out"
  mkfs.fat -F 16 --offset 2048 "$out" $(((16384 - 1024))) > /dev/null
  mmd -i "$out@@1M" ::GAME
  mcopy -i "$out@@1M" "$@" ::GAME
}

write_one() { # INDEX SRC
  local i=$1 src=$2 out n tmp
  out=$cache/$(name_of "$i")
  local files=()
  for ((n = 0; n < 3 + i % 3; n++)); do files+=("$src/PROG$(((i + n) % 12)).COM"); done
  is_infected "$i" && files+=("$src/TEST.COM")
  tmp=$cache.tmp
  rm -rf "$tmp" && mkdir -p "$tmp"
  case $(kind_of "$i") in
    ISO) # two ZIPs on a CD, the test file in the second
      mkdir "$tmp/cd"
      zip -q -j -9 "$tmp/cd/GAME1.ZIP" "${files[@]:0:2}"
      zip -q -j -9 "$tmp/cd/GAME2.ZIP" "${files[@]:2}"
      xorriso -as mkisofs -quiet -J -R -o "$out" "$tmp/cd" 2> "$tmp/xorriso.err" || { cat "$tmp/xorriso.err" >&2; exit 1; } ;;
    7Z) 7z a -bd -bso0 -bsp0 "$out" "${files[@]}" ;;
    CAB) gcab -c -z -n "$out" "${files[@]}" ;;
    RAR) write_rar "$out" "${files[@]}" ;;
    ZIP) zip -q -j -9 "$out" "${files[@]}" ;;
    IMG)
      mkfs.fat -C -F 12 "$out" 1440 > /dev/null
      mmd -i "$out" ::GAME
      mcopy -i "$out" "${files[@]}" ::GAME ;;
    VHD) write_disk "$tmp/disk.raw" "${files[@]}" && qemu-img convert -f raw -O vpc "$tmp/disk.raw" "$out" ;;
    QCOW2) write_disk "$tmp/disk.raw" "${files[@]}" && qemu-img convert -f raw -O qcow2 "$tmp/disk.raw" "$out" ;;
  esac
  rm -rf "$tmp"
}

# Twelve small programs (the hello program padded to 1-4 KB, as text so that
# no padding looks like code) shared out among the containers, 3 to 5 each.
make_containers() {
  local src=$cache.src i n
  rm -rf "$cache" "$src"
  mkdir -p "$cache" "$src"
  for ((n = 0; n < 12; n++)); do
    { printf '\xb4\x09\xba\x09\x01\xcd\x21\xcd\x20Hello$'; head -c $((768 + 256 * n)) /dev/urandom | base64 -w 64; } \
      > "$src/PROG$n.COM"
  done
  printf '%s' "$eicar" > "$src/TEST.COM"
  echo "containers: writing $count to $cache" >&2
  for ((i = 0; i < count; i++)); do write_one "$i" "$src"; done
  rm -rf "$src"
  touch "$cache.done"
}
[ -e "$cache.done" ] || make_containers
if [ "$make_only" = 1 ]; then echo "$cache"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test file's first 16 bytes, the record torvain carries, for clamscan.
printf 'Test:0:*:%s\n' "$(printf '%s' "${eicar:0:16}" | od -An -tx1 | tr -d ' \n')" > "$work/sigs.ndb"
q() { printf '%q' "$1"; }
tv="$(q "$torvain") -P --format=lines $(q "$cache")"
cs="clamscan -r --no-summary --infected -d $(q "$work/sigs.ndb") $(q "$cache")"

# What each finds, by container: the container's name in the path of each
# finding (torvain's DOS path runs on into the members, clamscan names the
# container itself).
# torvain: 1 found, 3 something not checked; clamscan: 1 found.
rc=0
eval "$tv" > "$work/torvain.out" 2>&1 || rc=$?
[ "$rc" -le 1 ] || [ "$rc" = 3 ] || { echo "torvain exited $rc" >&2; exit 1; }
rc=0
eval "$cs" > "$work/clamscan.out" 2> "$work/clamscan.err" || rc=$?
[ "$rc" -le 1 ] || echo "clamscan exited $rc (2: some error)" >&2
for ((i = 0; i < count; i++)); do if is_infected "$i"; then name_of "$i"; echo; fi; done | sort > "$work/made"
found_by() { # OUT: containers named in the lines of OUT that end in FOUND
  grep -E ' FOUND$' "$1" | sed -E 's/: [^:]* FOUND$//' | tr '\\' '/' |
    grep -o -i -E 'C[0-9]{4}\.(ISO|7Z|CAB|RAR|ZIP|IMG|VHD|QCOW2)' | tr '[:lower:]' '[:upper:]' | sort -u
}
found_by "$work/torvain.out" > "$work/found.torvain"
found_by "$work/clamscan.out" > "$work/found.clamscan"

echo "containers: $count in $cache ($(du -sh "$cache" | cut -f1)), $(wc -l < "$work/made") made infected"
for p in torvain clamscan; do
  printf '%-8s found %d of them' "$p" "$(comm -12 "$work/made" "$work/found.$p" | wc -l)"
  printf '; named %d others\n' "$(comm -13 "$work/made" "$work/found.$p" | wc -l)"
done
list() { # TITLE FILE
  if [ -s "$2" ]; then echo "$1:"; sed 's/^/  /' "$2"; else echo "$1: none"; fi
}
comm -23 "$work/found.torvain" "$work/found.clamscan" > "$work/only.torvain"
comm -13 "$work/found.torvain" "$work/found.clamscan" > "$work/only.clamscan"
comm -23 "$work/made" "$work/found.torvain" > "$work/missed.torvain"
comm -23 "$work/made" "$work/found.clamscan" > "$work/missed.clamscan"
list "found by torvain only" "$work/only.torvain"
list "found by clamscan only" "$work/only.clamscan"
list "infected, missed by torvain" "$work/missed.torvain"
list "infected, missed by clamscan" "$work/missed.clamscan"
grep -E 'not checked|ERROR' "$work/torvain.out" > "$work/unopened.torvain" || true
grep -i -E "can't open|unsupported|error" "$work/clamscan.out" "$work/clamscan.err" |
  sed -E 's/^[^:]*clamscan\.(out|err)://' > "$work/unopened.clamscan" || true
list "torvain could not check" "$work/unopened.torvain"
list "clamscan could not open" "$work/unopened.clamscan"
# Debian's clamav comes without the RAR module (libclamunrar is non-free):
# clamscan then reads a RAR archive as plain bytes, and finds a stored
# member only because its bytes lie there as they are. It finds the test
# file in the diskette, VHD and QCOW2 images the same way: it reads no FAT
# volume and no VHD or QCOW2 layout.
: > "$work/empty"
if clamscan --debug --no-summary -d "$work/sigs.ndb" "$work/empty" 2>&1 | grep 'unrar support unavailable' > /dev/null; then
  echo "clamscan has no RAR module here (libclamunrar_iface missing): RAR archives are read as plain bytes"
fi

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n torvain "$tv > /dev/null; test \$? -le 1 -o \$? = 3" \
  -n clamscan "$cs > /dev/null 2>&1; test \$? -le 2"

awk -v n="$count" '
  /"command":/ { gsub(/[",]/, "", $2); name = $2 }
  /"median":/ { gsub(/,/, "", $2); median[name] = $2 }
  END {
    for (k in median) printf "%-9s median %7.3f s  %6.0f containers/s\n", k, median[k], n / median[k]
    printf "torvain / clamscan %.2f (time)\n", median["torvain"] / median["clamscan"]
  }' "$work/times.json"
