#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times vortanex against the system's cmp, and against the floor of its own
# work, on workloads it makes itself, in one run, alternating the programs,
# and prints the ratios of the medians.
#
#   bench/run.sh [-b BINARY] [-B BASELINE] [-d DIR] [-r ROUNDS]
#
# BINARY defaults to build/vortanex, ROUNDS to 5.  DIR, where the workloads
# go (it needs about 5 GiB), defaults to a new directory under /dev/shm when
# that has the room, else under /tmp: vortanex compares files on a disk that
# calls itself rotational on one thread, and a virtual machine's disk often
# does, whatever lies behind it.  Report output goes to a file in DIR, or
# into a pipe that cat reads, never straight to /dev/null, so that no
# program can skip work because nobody reads it, except in the row that
# measures just that.
#
# The floor ("limit") is bench/limit.cpp, built here with the system's C++
# compiler: it reads both files in the same blocks on one thread and
# compares them with memcmp, and writes as many bytes as vortanex's report
# holds.  Later tables time vortanex on 1, 2, 4 and 8 processors (taskset)
# against that one-thread floor, and against itself with
# VORTANEX_ISA=portable: the share of the speed that its vector code brings.
# With BASELINE, an older build, a last table times every workload on one
# processor against it.
set -euo pipefail

binary=build/vortanex
baseline=
dir=
rounds=5
while getopts b:B:d:r: option; do
  case $option in
    b) binary=$OPTARG ;;
    B) baseline=$(realpath "$OPTARG") ;;
    d) dir=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '6,24s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
binary=$(realpath "$binary")
bench_dir=$(dirname "$(realpath "$0")")
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 2; }
command -v cmp >/dev/null || { echo "cmp is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian: time)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is not installed (Debian: util-linux)" >&2; exit 2; }

if [ -z "$dir" ]; then
  base=/tmp
  if [ -w /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt $((6 * 1024 * 1024)) ]; then
    base=/dev/shm
  fi
  dir=$(mktemp -d "$base/vortanex-bench.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir"
cd "$dir"
"${CXX:-c++}" -O2 -std=c++20 -o limit "$bench_dir/limit.cpp"

echo "making workloads in $dir ..." >&2
# Two identical 1 GiB files.
[ -s same.1 ] || { head -c 1G /dev/urandom > same.1; cp same.1 same.2; }
# FILE SIZE: changes one byte in every 4096 of FILE's first SIZE bytes, at
# a random place in each 4096-byte block.
plant_differences() {
  perl -e '
    my ($name, $size) = @ARGV;
    open(my $f, "+<", $name) or die "$name: $!";
    binmode $f;
    srand(4096);
    for (my $block = 0; $block < $size; $block += 4096) {
      my $at = $block + int(rand(4096));
      seek($f, $at, 0); read($f, my $byte, 1);
      seek($f, $at, 0); print $f chr(ord($byte) ^ 0x5A);
    }
    close($f) or die "$name: $!";' "$1" "$2"
}
# 256 MiB where one byte in every 4096 differs, and the same over 1 GiB,
# for the threads.
if [ ! -s sparse.2 ]; then
  head -c 256M same.1 > sparse.1
  cp sparse.1 sparse.2
  plant_differences sparse.2 $((256 << 20))
fi
if [ ! -s sparse1g.2 ]; then
  cp same.1 sparse1g.1
  cp same.1 sparse1g.2
  plant_differences sparse1g.2 $((1 << 30))
fi
# 16 MiB that differ at every byte: each byte of the second is one more; and
# 64 MiB the same way, for the null device.
if [ ! -s dense.2 ]; then
  head -c 16M same.1 > dense.1
  tr '\000-\377' '\001-\377\000' < dense.1 > dense.2
fi
if [ ! -s dense64.2 ]; then
  head -c 64M same.1 > dense64.1
  tr '\000-\377' '\001-\377\000' < dense64.1 > dense64.2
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

echo "targets: identical <= 0.40 x limit and <= 0.8 x cmp; 1 in 4096, 1 GiB <= 0.45 x limit;"
echo "         every byte differs and inserted byte, to a file and a pipe, <= 1.10 x limit;"
echo "         every byte differs <= 0.035 x cmp -l; 1 in 4096 <= 0.25 x cmp -l;"
echo "         peak memory under 16 MiB (the ratio is to cmp's)"
timed "identical 1 GiB, against cmp" 0.40 0.8 \
  "'$binary' same.1 same.2 > \"\$OUT\"" "./limit same.1 same.2 > \"\$OUT\"" "cmp same.1 same.2 > \"\$OUT\""
size=$(report_size sparse.1 sparse.2)
timed "1 in 4096 differs, 256 MiB, cmp -l" "" 0.25 \
  "'$binary' sparse.1 sparse.2 > \"\$OUT\"" "./limit sparse.1 sparse.2 $size > \"\$OUT\"" \
  "cmp -l sparse.1 sparse.2 > \"\$OUT\""
size_1g=$(report_size sparse1g.1 sparse1g.2)
timed "1 in 4096 differs, 1 GiB, cmp -l" 0.45 "" \
  "'$binary' sparse1g.1 sparse1g.2 > \"\$OUT\"" "./limit sparse1g.1 sparse1g.2 $size_1g > \"\$OUT\"" \
  "cmp -l sparse1g.1 sparse1g.2 > \"\$OUT\""
size=$(report_size dense.1 dense.2)
timed "every byte differs, 16 MiB, cmp -l" 1.10 0.035 \
  "'$binary' dense.1 dense.2 > \"\$OUT\"" "./limit dense.1 dense.2 $size > \"\$OUT\"" \
  "cmp -l dense.1 dense.2 > \"\$OUT\""
timed "every byte differs, into a pipe" 1.10 0.035 \
  "'$binary' dense.1 dense.2 | cat > /dev/null" "./limit dense.1 dense.2 $size | cat > /dev/null" \
  "cmp -l dense.1 dense.2 | cat > /dev/null"
size=$(report_size inserted.1 inserted.2)
timed "one byte inserted, 64 MiB, cmp -l" 1.10 "" \
  "'$binary' inserted.1 inserted.2 > \"\$OUT\"" "./limit inserted.1 inserted.2 $size > \"\$OUT\"" \
  "cmp -l inserted.1 inserted.2 > \"\$OUT\""
timed "one byte inserted, into a pipe" 1.10 "" \
  "'$binary' inserted.1 inserted.2 | cat > /dev/null" \
  "./limit inserted.1 inserted.2 $size | cat > /dev/null" "cmp -l inserted.1 inserted.2 | cat > /dev/null"

ours_1g=$(peak_kib "$binary" same.1 same.2)
ours_8g=$(peak_kib "$binary" holes.1 holes.2)
cmp_1g=$(peak_kib cmp same.1 same.2)
cmp_8g=$(peak_kib cmp holes.1 holes.2)
memory_row() { # NAME OURS CMP: the target is fixed memory under 16 MiB
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-40s %7d KiB %17d KiB %22.3f %s\n", n, a, b, a / b, (a < 16384 ? "ok" : "MISSED") }'
}
memory_row "peak memory, 1 GiB" "$ours_1g" "$cmp_1g"
memory_row "peak memory, 8 GiB sparse" "$ours_8g" "$cmp_8g"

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

# The workloads of the tables below that set one build against another:
# NAME:FILES, the files being FILES.1 and FILES.2.
workloads=("identical 1 GiB:same" "1 in 4096 differs, 256 MiB:sparse"
           "every byte differs, 16 MiB:dense" "one byte inserted, 64 MiB:inserted")

# The vector code earns its place only where it is clearly faster than the
# portable code it stands in for: the same program with VORTANEX_ISA=portable.
echo
printf '%-40s %9s %9s %9s\n' "vector code against portable" vector portable ratio
for pair in "${workloads[@]}"; do
  name=${pair%%:*} files=${pair##*:}
  paired "$name" "'$binary' $files.1 $files.2 > \"\$OUT\"" \
    "VORTANEX_ISA=portable '$binary' $files.1 $files.2 > \"\$OUT\""
done

# The threads: the same program on 1, 2, 4 and 8 processors, against the
# floor, which reads on one.
echo
printf '%-40s %9s %9s %9s %9s %9s\n' "processors, against the floor" 1 2 4 8 floor
# The median seconds of ROUNDS runs of one command line.
median_seconds() {
  local t=()
  for ((i = 0; i < rounds; i++)); do
    t+=("$(seconds "$1")")
  done
  printf '%s\n' "${t[@]}" | median
}
scaling_row() { # NAME FILES REPORT_SIZE TARGET
  local name=$1 files=$2 size=$3 target=$4 times=()
  for cpus in 0 0-1 0-3 0-7; do
    times+=("$(median_seconds "taskset -c $cpus '$binary' $files.1 $files.2 > \"\$OUT\"")")
  done
  local floor
  floor=$(median_seconds "./limit $files.1 $files.2 $size > \"\$OUT\"")
  awk -v n="$name" -v a="${times[0]}" -v b="${times[1]}" -v c="${times[2]}" -v d="${times[3]}" \
    -v f="$floor" -v t="$target" 'BEGIN {
      printf "%-40s %9.3f %9.3f %9.3f %9.3f %8.3fs %s\n", n, a / f, b / f, c / f, d / f, f,
        (d / f <= t ? "ok" : "MISSED") }'
}
scaling_row "identical 1 GiB" same 0 0.40
scaling_row "1 in 4096 differs, 1 GiB" sparse1g "$size_1g" 0.45

# Where nobody reads the report, it is not made: the null device against a
# file.
echo
printf '%-40s %9s %9s %9s\n' "every byte differs, 64 MiB" file "/dev/null" ratio
paired "to the null device, against a file" "'$binary' dense64.1 dense64.2 > \"\$OUT\"" \
  "'$binary' dense64.1 dense64.2 > /dev/null"

# Against an older build, on one processor, where the threads cannot help:
# the one-thread path must not have become slower.
if [ -n "$baseline" ]; then
  echo
  printf '%-40s %9s %9s %9s\n' "one processor, against $(basename "$baseline")" older this ratio
  for pair in "${workloads[@]}"; do
    name=${pair%%:*} files=${pair##*:}
    paired "$name" "taskset -c 0 '$baseline' $files.1 $files.2 > \"\$OUT\"" \
      "taskset -c 0 '$binary' $files.1 $files.2 > \"\$OUT\""
  done
  paired "every byte differs, 64 MiB, /dev/null" "'$baseline' dense64.1 dense64.2 > /dev/null" \
    "'$binary' dense64.1 dense64.2 > /dev/null"
fi
