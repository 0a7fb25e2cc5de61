#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times vortanex against the system's cmp, and against the floor of its own
# work, on workloads it makes itself, in one run, alternating the programs,
# and prints the ratios of the medians.
#
#   bench/run.sh [-b BINARY] [-d DIR] [-r ROUNDS]
#
# BINARY defaults to build/vortanex, DIR (where the workloads go; it needs
# about 3.5 GiB free) to a new directory under /tmp, ROUNDS to 5.  Report
# output goes to a file in DIR, or into a pipe that cat reads, never straight
# to /dev/null, so that no program can skip work because nobody reads it.
#
# The floor ("limit") is bench/limit.cpp, built here with the system's C++
# compiler: it reads both files in the same blocks and compares them with
# memcmp, and writes as many bytes as vortanex's report holds.  A last
# table times the program against itself with VORTANEX_ISA=portable: the
# share of the speed that its vector code brings.
set -euo pipefail

binary=build/vortanex
dir=
rounds=5
while getopts b:d:r: option; do
  case $option in
    b) binary=$OPTARG ;;
    d) dir=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '6,11s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
binary=$(realpath "$binary")
bench_dir=$(dirname "$(realpath "$0")")
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 2; }
command -v cmp >/dev/null || { echo "cmp is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian: time)" >&2; exit 2; }

if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/vortanex-bench.XXXXXX)
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir"
cd "$dir"
"${CXX:-c++}" -O2 -std=c++20 -o limit "$bench_dir/limit.cpp"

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
# 64 MiB against itself with one byte inserted at the front: from there on
# nearly every byte differs, as after an insertion into a firmware image.
if [ ! -s inserted.2 ]; then
  head -c 64M same.1 > inserted.1
  { printf 'X'; cat inserted.1; } > inserted.2
fi
# Two 8 GiB files that are all hole, for the memory figure.
[ -e holes.1 ] || { truncate -s 8G holes.1; truncate -s 8G holes.2; }

# The report file, in DIR.
out=$dir/out.txt

# Wall-clock seconds of one shell command line, run from DIR, with OUT naming
# the report file.  The report is removed and written back before the next
# command starts, so that no command pays for the traffic of the one before.
seconds() {
  local start end
  start=$(date +%s%N)
  OUT=$out sh -c "$1" 2> err.txt || true
  end=$(date +%s%N)
  rm -f "$out" err.txt
  sync
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Peak resident memory of one run, in KiB.
peak_kib() {
  /usr/bin/time -f %M -o mem.txt "$@" > out.txt 2> err.txt || true
  cat mem.txt
  rm -f mem.txt out.txt err.txt
}

printf '%-40s %9s %9s %9s %14s %14s\n' workload vortanex limit cmp "vs limit" "vs cmp"
# timed NAME LIMIT_TARGET CMP_TARGET OURS FLOOR THEIRS: three command lines,
# run in turn ROUNDS times after one untimed run each.
timed() {
  local name=$1 limit_target=$2 cmp_target=$3 ours=$4 floor=$5 theirs=$6
  local t_ours=() t_floor=() t_theirs=()
  seconds "$ours" > /dev/null
  seconds "$floor" > /dev/null
  seconds "$theirs" > /dev/null
  # The order turns each round, so that no program always follows the same
  # one (and, say, always finds the page cache just emptied by cmp's report).
  for ((i = 0; i < rounds; i++)); do
    for ((turn = 0; turn < 3; turn++)); do
      case $(((i + turn) % 3)) in
        0) t_ours+=("$(seconds "$ours")") ;;
        1) t_floor+=("$(seconds "$floor")") ;;
        2) t_theirs+=("$(seconds "$theirs")") ;;
      esac
    done
  done
  local m_ours m_floor m_theirs
  m_ours=$(printf '%s\n' "${t_ours[@]}" | median)
  m_floor=$(printf '%s\n' "${t_floor[@]}" | median)
  m_theirs=$(printf '%s\n' "${t_theirs[@]}" | median)
  awk -v n="$name" -v a="$m_ours" -v l="$m_floor" -v c="$m_theirs" -v lt="$limit_target" -v ct="$cmp_target" '
    function verdict(r, t) { return t == "" ? sprintf("%6.3f        ", r) : sprintf("%6.3f %-7s", r, (r <= t ? "ok" : "MISSED")) }
    BEGIN { printf "%-40s %8.3fs %8.3fs %8.3fs %s %s\n", n, a, l, c, verdict(a / l, lt), verdict(a / c, ct) }'
}

# The size of vortanex's report for a pair: what the floor must write too.
report_size() { "$binary" "$1" "$2" 2> /dev/null | wc -c; }

echo "targets: identical <= 1.05 x limit; every byte differs <= 1.3 x limit and <= 0.035 x cmp -l;"
echo "         inserted byte <= 1.3 x limit; 1 in 4096 <= 0.25 x cmp -l; peak memory <= 2 x cmp"
timed "identical 1 GiB, against cmp" 1.05 0.8 \
  "'$binary' same.1 same.2 > \"\$OUT\"" "./limit same.1 same.2 > \"\$OUT\"" "cmp same.1 same.2 > \"\$OUT\""
size=$(report_size sparse.1 sparse.2)
timed "1 in 4096 differs, 256 MiB, cmp -l" "" 0.25 \
  "'$binary' sparse.1 sparse.2 > \"\$OUT\"" "./limit sparse.1 sparse.2 $size > \"\$OUT\"" \
  "cmp -l sparse.1 sparse.2 > \"\$OUT\""
size=$(report_size dense.1 dense.2)
timed "every byte differs, 16 MiB, cmp -l" 1.3 0.035 \
  "'$binary' dense.1 dense.2 > \"\$OUT\"" "./limit dense.1 dense.2 $size > \"\$OUT\"" \
  "cmp -l dense.1 dense.2 > \"\$OUT\""
timed "every byte differs, into a pipe" 1.3 0.035 \
  "'$binary' dense.1 dense.2 | cat > /dev/null" "./limit dense.1 dense.2 $size | cat > /dev/null" \
  "cmp -l dense.1 dense.2 | cat > /dev/null"
size=$(report_size inserted.1 inserted.2)
timed "one byte inserted, 64 MiB, cmp -l" 1.3 "" \
  "'$binary' inserted.1 inserted.2 > \"\$OUT\"" "./limit inserted.1 inserted.2 $size > \"\$OUT\"" \
  "cmp -l inserted.1 inserted.2 > \"\$OUT\""

ours_1g=$(peak_kib "$binary" same.1 same.2)
ours_8g=$(peak_kib "$binary" holes.1 holes.2)
cmp_1g=$(peak_kib cmp same.1 same.2)
cmp_8g=$(peak_kib cmp holes.1 holes.2)
awk -v a="$ours_1g" -v b="$cmp_1g" 'BEGIN { printf "%-40s %7d KiB %17d KiB %22.3f %s\n", "peak memory, 1 GiB", a, b, a / b, (a / b <= 2 ? "ok" : "MISSED") }'
awk -v a="$ours_8g" -v b="$cmp_8g" 'BEGIN { printf "%-40s %7d KiB %17d KiB %22.3f %s\n", "peak memory, 8 GiB sparse", a, b, a / b, (a / b <= 2 ? "ok" : "MISSED") }'

# paired NAME A B: two command lines, run in turn ROUNDS times after one
# untimed run each; prints the ratio of B's median to A's.
paired() {
  local name=$1 a=$2 b=$3 t_a=() t_b=()
  seconds "$a" > /dev/null
  seconds "$b" > /dev/null
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      t_a+=("$(seconds "$a")"); t_b+=("$(seconds "$b")")
    else
      t_b+=("$(seconds "$b")"); t_a+=("$(seconds "$a")")
    fi
  done
  local m_a m_b
  m_a=$(printf '%s\n' "${t_a[@]}" | median)
  m_b=$(printf '%s\n' "${t_b[@]}" | median)
  awk -v n="$name" -v a="$m_a" -v b="$m_b" \
    'BEGIN { printf "%-40s %8.3fs %8.3fs %9.3f\n", n, a, b, b / a }'
}

# The vector code earns its place only where it is clearly faster than the
# portable code it stands in for: the same program with VORTANEX_ISA=portable.
echo
printf '%-40s %9s %9s %9s\n' "vector code against portable" vector portable ratio
for pair in "identical 1 GiB:same" "1 in 4096 differs, 256 MiB:sparse" \
            "every byte differs, 16 MiB:dense" "one byte inserted, 64 MiB:inserted"; do
  name=${pair%%:*} files=${pair##*:}
  paired "$name" "'$binary' $files.1 $files.2 > \"\$OUT\"" \
    "VORTANEX_ISA=portable '$binary' $files.1 $files.2 > \"\$OUT\""
done
