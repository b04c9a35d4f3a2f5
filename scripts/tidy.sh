#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the programs' own
# sources (layout, pc, common, scanner, repair, tools), using the compile
# commands of a configured build directory (default: build). Exits 1 on any
# finding. The tests are left out: they are built with both sanitizers and
# their GoogleTest macros trip bug-prone checks that say nothing about them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
if [ ! -f "$build/compile_commands.json" ]; then
  echo "scripts/tidy.sh: $build/compile_commands.json is missing; configure $build first" >&2
  exit 1
fi
mapfile -t files < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = path[len(root):] if path.startswith(root) else None
    if rel and rel.split("/")[0] in ("layout", "pc", "common", "scanner", "repair", "tools") and rel not in seen:
        seen.add(rel)
        print(rel)
PY
)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# GCC's own warning options in the compile commands are unknown to clang.
if ! printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option >"$out" 2>&1; then
  grep -E 'warning:|error:|note:' "$out" | sort -u >&2 || cat "$out" >&2
  echo "clang-tidy: findings above (checks in .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
