#!/usr/bin/env bash
# Writes a small tree of harmless DOS programs, byte by byte, to scan as an
# example. One file is the standard anti-virus test file (EICAR): not a virus,
# but every scanner reports it.
set -euo pipefail
dir=${1:?usage: make-example-tree.sh DIRECTORY}
mkdir -p "$dir/GAMES" "$dir/UTILS" "$dir/DOCS"
# HELLO.COM: mov ah,9 / mov dx,109h / int 21h / int 20h / "Hello, DOS!$"
printf '\xb4\x09\xba\x09\x01\xcd\x21\xcd\x20Hello, DOS!\r\n$' > "$dir/HELLO.COM"
# GAMES/BEEP.COM: mov dl,7 / mov ah,2 / int 21h / ret, padded
printf '\xb2\x07\xb4\x02\xcd\x21\xc3' > "$dir/GAMES/BEEP.COM"
head -c 200 /dev/zero >> "$dir/GAMES/BEEP.COM"
# UTILS/JUMP.COM: a near jump over data to mov ax,4C00h / int 21h
printf '\xe9\x20\x00' > "$dir/UTILS/JUMP.COM"
head -c 32 /dev/zero >> "$dir/UTILS/JUMP.COM"
printf '\xb8\x00\x4c\xcd\x21' >> "$dir/UTILS/JUMP.COM"
printf 'A text file; the scanner leaves it alone without -A.\r\n' > "$dir/DOCS/README.TXT"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$dir/UTILS/EICAR.COM"
echo "example tree written to $dir"
