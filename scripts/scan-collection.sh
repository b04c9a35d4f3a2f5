#!/usr/bin/env bash
# Scans a long list of targets in shards, side by side on this machine or on
# several (GNU parallel), and merges what the shards wrote into one run:
#
#   scan-collection.sh [-j N] [--shards N] [--sshlogin LOGIN]... [--torvain PATH]
#                      [--workdir DIR] [--null] [--out FILE] LIST -- [torvain options]
#   scan-collection.sh --split-only DIR [--shards N] [--null] LIST
#   scan-collection.sh --merge-only DIR [--out FILE]
#
# LIST holds one target a line (NUL-separated with --null; - is standard
# input). The list is dealt out line by line into DIR/shard.0 ... shard.N-1;
# every shard is one `torvain --format=json --files-from DIR/shard.I` whose
# JSON lines go to DIR/out.I.jsonl, its standard error to DIR/err.I and its
# exit code to DIR/out.I.rc. The merge writes the JSON lines of every shard
# in shard order (to FILE or standard output), the shards' standard error and
# the totals to standard error, and exits with the code one torvain run over
# the whole list would have given: 1 when anything was found, else 3 when
# something could not be checked, else 0. A shard that did not end with one
# of these codes (a usage error, Ctrl-C, killed, never started) is named on
# standard error and its code (255 when it left none) becomes the run's.
#
# With --sshlogin the shards run on other machines over ssh. Nothing is
# copied there: the targets, the torvain program and the work directory
# (--workdir, which must then be given) are taken to be at the same paths on
# every machine, as on a shared file system, and relative targets are read
# from the same current directory.
set -euo pipefail

me=scan-collection
# The usage lines of the comment above; --help asks for them (0), a wrong
# command line is told them (128).
usage() {
  sed -n '5,8s/^# \{0,3\}//p' "$0" >&2
  exit "${1:-128}"
}
die() {
  echo "$me: $*" >&2
  exit 128
}
number() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] || die "$1 needs a number above 0, not '$2'"
}

jobs=$(nproc)
shards=""
logins=()
torvain=torvain
workdir=""
out=""
null=0
mode=run
list=""
options=()
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || usage; number -j "$2"; jobs=$2; shift 2 ;;
    --shards) [ $# -ge 2 ] || usage; number --shards "$2"; shards=$2; shift 2 ;;
    --sshlogin) [ $# -ge 2 ] || usage; logins+=("$2"); shift 2 ;;
    --torvain) [ $# -ge 2 ] || usage; torvain=$2; shift 2 ;;
    --workdir) [ $# -ge 2 ] || usage; workdir=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --null) null=1; shift ;;
    --split-only | --merge-only) [ $# -ge 2 ] || usage; mode=${1#--}; workdir=$2; shift 2 ;;
    --) shift; options=("$@"); break ;;
    -h | --help) usage 0 ;;
    -?*) die "unknown option '$1'" ;;
    *) [ -z "$list" ] || die "one list only ('$list', then '$1')"; list=$1; shift ;;
  esac
done
for o in ${options[@]+"${options[@]}"}; do
  if [ "$o" = --null ]; then null=1; fi
done
shards=${shards:-$jobs}
# The list's framing is the shards' framing: torvain reads them alike.
if [ "$null" = 1 ] && ! printf '%s\n' ${options[@]+"${options[@]}"} | grep -qx -- --null; then
  options+=(--null)
fi

# Deals the list out round robin, keeping its framing, and names the shards
# shard.0, shard.1, ... as an array job's task numbers name them.
split_list() {
  local sep=() f n
  if [ "$null" = 1 ]; then sep=(-t '\0'); fi
  mkdir -p "$workdir"
  split -e -d -a 6 -n "r/$shards" ${sep[@]+"${sep[@]}"} -- "$list" "$workdir/part."
  for f in "$workdir"/part.*; do
    [ -e "$f" ] || continue
    n=${f##*.}
    mv -- "$f" "$workdir/shard.$((10#$n))"
  done
}

# Runs every shard; each records its own exit code, so that a shard that
# never ran is seen by the code it did not leave.
run_shards() {
  local ids=() f cmd=(parallel -q -j "$jobs" --halt never)
  for f in "$workdir"/shard.*; do
    [ -e "$f" ] && ids+=("${f##*.}")
  done
  [ ${#ids[@]} -gt 0 ] || return 0
  for l in ${logins[@]+"${logins[@]}"}; do cmd+=(--sshlogin "$l"); done
  # shellcheck disable=SC2016 # the job's body is expanded by the job's shell
  "${cmd[@]}" bash -c '
    cd "$1" || exit
    "$2" --format=json --files-from "$3/shard.$4" "${@:5}" >"$3/out.$4.jsonl" 2>"$3/err.$4"
    echo $? >"$3/out.$4.rc"' \
    _ "$PWD" "$torvain" "$workdir" {} ${options[@]+"${options[@]}"} ::: "${ids[@]}" || true
}

# How many records of the given files hold the text. A quote inside a name
# is written \" in JSON, so a name cannot hold "verdict":"..." itself.
count() {
  local text=$1
  shift
  if [ $# -eq 0 ]; then echo 0; else cat -- "$@" | grep -cF -- "$text" || true; fi
}

# torvain ends with 128 when none of its targets exists; in a shard of a
# longer list that is one run's "not everything could be checked" (3).
only_missing() {
  [ -s "$1" ] && ! grep -qv -- ' does not exist\.$' "$1"
}

# Joins the shards' outputs in shard order and works out the run's exit code.
merge() {
  local ids=() f i rc code=0 failed="" scanned="" outs=()
  [ -d "$workdir" ] || die "--merge-only: no directory '$workdir'"
  for f in "$workdir"/shard.* "$workdir"/out.*.jsonl; do
    [ -e "$f" ] || continue
    i=${f##*/}
    i=${i#shard.}
    i=${i#out.}
    ids+=("${i%.jsonl}")
  done
  if [ ${#ids[@]} -gt 0 ]; then mapfile -t ids < <(printf '%s\n' "${ids[@]}" | sort -nu); fi
  for i in ${ids[@]+"${ids[@]}"}; do
    [ ! -e "$workdir/err.$i" ] || cat -- "$workdir/err.$i" >&2
    [ ! -e "$workdir/out.$i.jsonl" ] || outs+=("$workdir/out.$i.jsonl")
    rc=255
    [ ! -s "$workdir/out.$i.rc" ] || rc=$(cat -- "$workdir/out.$i.rc")
    if [ "$rc" = 128 ] && only_missing "$workdir/err.$i"; then rc=missing; fi
    case $rc in
      0) ;;
      1) code=1 ;;
      3 | missing) [ "$code" = 1 ] || code=3 ;;
      *)
        echo "$me: shard $i ($workdir/shard.$i) failed with exit code $rc" >&2
        [ -n "$failed" ] || failed=$rc
        ;;
    esac
    [ "$rc" = missing ] || scanned=1
  done
  if [ ${#ids[@]} -eq 0 ]; then
    echo "$me: the list names no targets" >&2
    failed=128
  fi
  # One run whose targets all do not exist ends with 128; so does this one.
  if [ -z "$scanned" ] && [ -z "$failed" ]; then failed=128; fi
  if [ -n "$out" ]; then : >"$out"; fi
  if [ ${#outs[@]} -gt 0 ]; then
    if [ -n "$out" ]; then cat -- "${outs[@]}" >"$out"; else cat -- "${outs[@]}"; fi
  fi
  totals ${outs[@]+"${outs[@]}"}
  return "${failed:-$code}"
}

totals() {
  local files=0
  if [ $# -gt 0 ]; then files=$(cat -- "$@" | wc -l); fi
  {
    echo "Files        = $files"
    echo "Infected     = $(count '"verdict":"infected"' "$@")"
    echo "Suspicious   = $(count '"verdict":"suspicious"' "$@")"
    echo "Errors       = $(count '"verdict":"error"' "$@")"
    echo "Not checked  = $(count '"verdict":"unchecked"' "$@")"
  } >&2
}

case $mode in
  merge-only)
    merge
    exit
    ;;
  split-only)
    [ -n "$list" ] || usage
    split_list
    exit 0
    ;;
esac

[ -n "$list" ] || usage
command -v parallel >/dev/null || die "GNU parallel is not installed (Debian: apt install parallel)"
if [ ${#logins[@]} -gt 0 ]; then
  [ -n "$workdir" ] || die "--sshlogin needs --workdir on a file system every machine shares"
else
  torvain=$(command -v -- "$torvain") || die "no torvain program '$torvain'"
fi
case $torvain in /*) ;; */*) torvain=$PWD/$torvain ;; esac
if [ -z "$workdir" ]; then
  workdir=$(mktemp -d "${TMPDIR:-/tmp}/scan-collection.XXXXXX")
  trap 'rm -rf -- "$workdir"' EXIT
else
  [ ! -e "$workdir" ] || [ -z "$(ls -A -- "$workdir")" ] || die "--workdir '$workdir' is not empty"
fi
case $workdir in /*) ;; *) workdir=$PWD/$workdir ;; esac
split_list
run_shards
merge
