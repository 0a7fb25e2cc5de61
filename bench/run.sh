#!/usr/bin/env bash
# Times vortanex against the system's cmp on workloads it makes itself, in
# one run, alternating the two programs, and prints the ratio of medians.
#
#   bench/run.sh [-b BINARY] [-d DIR] [-r ROUNDS]
#
# BINARY defaults to build/vortanex, DIR (where the workloads go; it needs
# about 2.6 GiB free) to a new directory under /tmp, ROUNDS to 5.  Report
# output goes to a file in DIR, never to /dev/null, so that no program can
# skip work because nobody reads it.
set -euo pipefail

binary=build/vortanex
dir=
rounds=5
while getopts b:d:r: option; do
  case $option in
    b) binary=$OPTARG ;;
    d) dir=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '4,9s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
binary=$(realpath "$binary")
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 2; }
command -v cmp >/dev/null || { echo "cmp is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian: time)" >&2; exit 2; }

if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/vortanex-bench.XXXXXX)
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir"
cd "$dir"

echo "making workloads in $dir ..." >&2
# Two identical 1 GiB files.
[ -s same.1 ] || { head -c 1G /dev/urandom > same.1; cp same.1 same.2; }
# 256 MiB where one byte in every 4096 differs, at a random place in each
# 4096-byte block.
if [ ! -s sparse.2 ]; then
  head -c 256M same.1 > sparse.1
  cp sparse.1 sparse.2
  perl -e '
    open(my $f, "+<", "sparse.2") or die "sparse.2: $!";
    binmode $f;
    srand(4096);
    for (my $block = 0; $block < 256 * 1024 * 1024; $block += 4096) {
      my $at = $block + int(rand(4096));
      seek($f, $at, 0); read($f, my $byte, 1);
      seek($f, $at, 0); print $f chr(ord($byte) ^ 0x5A);
    }
    close($f) or die "sparse.2: $!";'
fi
# 16 MiB that differ at every byte: each byte of the second is one more.
if [ ! -s dense.2 ]; then
  head -c 16M same.1 > dense.1
  tr '\000-\377' '\001-\377\000' < dense.1 > dense.2
fi
# Two 8 GiB files that are all hole, for the memory figure.
[ -e holes.1 ] || { truncate -s 8G holes.1; truncate -s 8G holes.2; }

# Wall-clock seconds of one run, output to a file that is then removed.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > out.txt 2> err.txt || true
  end=$(date +%s%N)
  rm -f out.txt err.txt
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Peak resident memory of one run, in KiB.
peak_kib() {
  /usr/bin/time -f %M -o mem.txt "$@" > out.txt 2> err.txt || true
  cat mem.txt
  rm -f mem.txt out.txt err.txt
}

printf '%-36s %10s %10s %7s %8s\n' workload vortanex cmp ratio target
row() { # name ours theirs unit limit
  awk -v name="$1" -v ours="$2" -v theirs="$3" -v unit="$4" -v limit="$5" 'BEGIN {
    ratio = ours / theirs
    printf "%-36s %8s %s %8s %s %7.3f %6s %s\n", name, ours, unit, theirs, unit, ratio,
      "<= " limit, (ratio <= limit ? "ok" : "MISSED")
  }'
}

timed() { # name limit ours... -- theirs...
  local name=$1 limit=$2 ours=() theirs=() t_ours=() t_theirs=()
  shift 2
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  # One untimed run each brings the files into the page cache.
  seconds "${ours[@]}" > /dev/null
  seconds "${theirs[@]}" > /dev/null
  for ((i = 0; i < rounds; i++)); do
    t_ours+=("$(seconds "${ours[@]}")")
    t_theirs+=("$(seconds "${theirs[@]}")")
  done
  row "$name" "$(printf '%s\n' "${t_ours[@]}" | median)" "$(printf '%s\n' "${t_theirs[@]}" | median)" s "$limit"
}

timed "identical 1 GiB, against cmp" 0.8 "$binary" same.1 same.2 -- cmp same.1 same.2
timed "1 in 4096 differs, 256 MiB, cmp -l" 0.5 "$binary" sparse.1 sparse.2 -- cmp -l sparse.1 sparse.2
timed "every byte differs, 16 MiB, cmp -l" 0.15 "$binary" dense.1 dense.2 -- cmp -l dense.1 dense.2

ours_1g=$(peak_kib "$binary" same.1 same.2)
ours_8g=$(peak_kib "$binary" holes.1 holes.2)
cmp_1g=$(peak_kib cmp same.1 same.2)
cmp_8g=$(peak_kib cmp holes.1 holes.2)
row "peak memory, 1 GiB" "$ours_1g" "$cmp_1g" KiB 2
row "peak memory, 8 GiB sparse" "$ours_8g" "$cmp_8g" KiB 2
echo "peak memory of vortanex: $ours_1g KiB at 1 GiB, $ours_8g KiB at 8 GiB"
