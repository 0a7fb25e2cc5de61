#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times vortanex against the system's cmp, and against the floor of its own
# work, on workloads it makes itself, in one run, alternating the programs,
# and prints the ratios of the medians.
#
#   bench/run.sh [-b BINARY] [-B BASELINE] [-d DIR] [-D DISK_DIR] [-r ROUNDS] [-S] [-H] [-M] [-C]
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
# With BASELINE, an older build, a table times every workload on one
# processor against it.
#
# The last table reads files on a disk, in DISK_DIR (about 6 GiB; by
# default a new directory under /var/tmp, or /tmp when that is in memory):
# a pair in the page cache against the floor, a cold pair (each file
# evicted before each run, and checked to be, by bench/evict.cpp) against
# BASELINE and beside what the device gives one reader and eight, and the
# reads of the cold pair played through a model of a rotating disk
# (bench/read_trace.cpp records them, bench/disk_model.cpp plays them)
# against reading each file end to end.  -S runs that table alone.
#
# The table of holes and shared blocks times the floor of reading only what
# the kernel does not vouch for (bench/extents_floor.cpp, which asks it as
# compare/extents.cpp does) against vortanex, and shows the bytes each read
# (the floor's count, and the rchar of /proc/PID/io): a 32 GiB sparse pair
# in DISK_DIR and in memory, a 16 GiB pair like two disk images in
# DISK_DIR, and, as root with the mkfs tools, a 4 GiB file and its
# reflinked copy on btrfs and on XFS, each on an image on a loop device in
# DISK_DIR.  It needs about 8 GiB free in DISK_DIR, runs at most 3 rounds
# per row, and -H runs it alone.
#
# -M runs the table of ranks alone: vortanex-mpi (beside BINARY) under
# mpirun, on cached files in DIR (MPI_GIB GiB each, 4 by default), against
# vortanex: MPI_RANKS ranks of one thread (8 by default; rank 0 writes
# and compares too) against one process of that many threads, net of
# the launch (vortanex-mpi on a pair of one byte); and a dense
# report to a file, vortanex-mpi writing it itself (VORTANEX_MPI_OUTPUT)
# against vortanex, whose time the target bounds at 1.25 times.  Then, as
# root, the rows of ranks whose reads are capped at a node's link
# (MPI_LINK_MBS MB/s, 200 by default): a 2 GiB pair on a file system of its
# own, on a loop device over an image in DIR, each rank in a control group
# of its own (cgroup v1's blkio or v2's io) that caps its reads from that
# device, the pair evicted before each run; MPI_RANKS ranks against one,
# cold, identical and with one byte in 4096 differing, each of which the
# target wants at least 6 times as fast.  -C runs those rows alone.
set -euo pipefail

binary=build/vortanex
baseline=
dir=
disk=
rounds=5
storage_only=
extents_only=
ranks_only=
capped_only=
while getopts b:B:d:D:r:SHMC option; do
  case $option in
    b) binary=$OPTARG ;;
    B) baseline=$(realpath "$OPTARG") ;;
    d) dir=$OPTARG ;;
    D) disk=$OPTARG ;;
    r) rounds=$OPTARG ;;
    S) storage_only=1 ;;
    H) extents_only=1 ;;
    M) ranks_only=1 ;;
    C) capped_only=1 ;;
    *) sed -n '6,60s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
binary=$(realpath "$binary")
bench_dir=$(dirname "$(realpath "$0")")
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 2; }
command -v cmp >/dev/null || { echo "cmp is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian: time)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is not installed (Debian: util-linux)" >&2; exit 2; }

# The directories this run made, removed at its end; the file systems it
# mounted, unmounted first, then the loop devices it set up, detached; and
# the control groups it made, removed, each after those inside it.
made=()
mounted=()
loops=()
groups=()
clean_up() {
  local m
  for m in "${mounted[@]}"; do [ -z "$m" ] || umount "$m" || umount -l "$m"; done
  for m in "${loops[@]}"; do losetup -d "$m" || true; done
  for ((m = ${#groups[@]} - 1; m >= 0; m--)); do rmdir "${groups[m]}" || true; done
  rm -rf "${made[@]}"
}
trap clean_up EXIT
if [ -z "$dir" ]; then
  base=/tmp
  if [ -w /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt $((6 * 1024 * 1024)) ]; then
    base=/dev/shm
  fi
  dir=$(mktemp -d "$base/vortanex-bench.XXXXXX")
  made+=("$dir")
fi
mkdir -p "$dir"
dir=$(realpath "$dir")
cd "$dir"
"${CXX:-c++}" -O2 -std=c++20 -o limit "$bench_dir/limit.cpp"
"${CXX:-c++}" -O2 -std=c++20 -o evict "$bench_dir/evict.cpp"
"${CXX:-c++}" -O2 -std=c++20 -o disk_model "$bench_dir/disk_model.cpp"
"${CXX:-c++}" -O2 -std=c++20 -shared -fPIC -o read_trace.so "$bench_dir/read_trace.cpp" -ldl
"${CXX:-c++}" -O2 -std=c++20 -D_FILE_OFFSET_BITS=64 -I "$bench_dir/../compare" -o extents_floor "$bench_dir/extents_floor.cpp" \
  "$bench_dir/../compare/extents.cpp" "$bench_dir/../compare/input.cpp"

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

# paired NAME A B [TARGET]: two command lines, run in turn ROUNDS times
# after one untimed run each; prints the ratio of B's median to A's, and
# whether it is at most TARGET.  A TARGET of ">=N" prints A's median over
# B's instead, how many times as fast B is, which must be at least N.  Each
# run is timed by the function $timer (seconds unless set).
paired() {
  local name=$1 a=$2 b=$3 target=${4:-} timer=${timer:-seconds} t_a=() t_b=()
  "$timer" "$a" > /dev/null
  "$timer" "$b" > /dev/null
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      t_a+=("$("$timer" "$a")"); t_b+=("$("$timer" "$b")")
    else
      t_b+=("$("$timer" "$b")"); t_a+=("$("$timer" "$a")")
    fi
  done
  local m_a m_b
  m_a=$(printf '%s\n' "${t_a[@]}" | median)
  m_b=$(printf '%s\n' "${t_b[@]}" | median)
  awk -v n="$name" -v a="$m_a" -v b="$m_b" -v t="$target" 'BEGIN {
    r = b / a; ok = r <= t
    if (t ~ /^>=/) { r = a / b; ok = r >= substr(t, 3) }
    printf "%-40s %8.3fs %8.3fs %9.3f %s\n", n, a, b, r, (t == "" ? "" : (ok ? "ok" : "MISSED")) }'
}

# The median seconds of ROUNDS runs of one command line, each timed by the
# function $timer (seconds unless set).
median_seconds() {
  local timer=${timer:-seconds} t=()
  for ((i = 0; i < rounds; i++)); do
    t+=("$("$timer" "$1")")
  done
  printf '%s\n' "${t[@]}" | median
}

# The storage table: files on a disk, where what the page cache holds and
# what the disk can do decide how fast they are read.

# What ATTRIBUTE of the queue of the disk that DIR lies on holds (its
# whole disk's for a partition), or OTHERWISE where no one block device
# lies under it.
queue_value() {
  local device
  device=$(stat -c '%Hd:%Ld' "$1")
  for value in "/sys/dev/block/$device/queue/$2" "/sys/dev/block/$device/../queue/$2"; do
    [ -r "$value" ] && { cat "$value"; return; }
  done
  echo "$3"
}

# The kernel's word on whether the disk that DIR lies on rotates: 1, 0, or
# unknown.
rotational_flag() { queue_value "$1" rotational unknown; }

# What the kernel reads ahead on the disk that DIR lies on, in KiB: 128,
# what a disk gets unless told otherwise, where no one block device tells.
read_ahead_kib() { queue_value "$1" read_ahead_kb 128; }

# Like seconds, but first takes FILES (the workload's, in DISK_DIR) out of
# the page cache and checks that they are: the run reads them from the
# disk.
cold_files=()
cold_seconds() {
  (cd "$disk" && "$dir/evict" "${cold_files[@]}") || echo "storage: a file stayed in the page cache" >&2
  seconds "$1"
}

# The model disk's seconds for a run of COMMAND on cold.1 and cold.2, which
# it must name so, run in DISK_DIR, beside reading each end to end: "MODEL
# END_TO_END RATIO".  The model disk reads ahead what DISK_DIR's disk does,
# which is what the program planned its reads for.
modelled() {
  (cd "$disk" && "$dir/evict" cold.1 cold.2) || echo "storage: a file stayed in the page cache" >&2
  rm -f "$dir/trace.txt"
  (cd "$disk" && READ_TRACE_FILES=cold.1:cold.2 READ_TRACE_OUT="$dir/trace.txt" \
    LD_PRELOAD="$dir/read_trace.so" sh -c "$1" > "$out" 2> /dev/null) || true
  rm -f "$out"
  "$dir/disk_model" "$dir/trace.txt" "$(read_ahead_kib "$disk")"
  rm -f "$dir/trace.txt"
}

# Makes DISK_DIR, unless given.
disk_dir() {
  if [ -z "$disk" ]; then
    local base=/var/tmp
    case $(stat -f -c %T /var/tmp) in tmpfs | ramfs) base=/tmp ;; esac
    disk=$(mktemp -d "$base/vortanex-disk.XXXXXX")
    made+=("$disk")
  fi
  mkdir -p "$disk"
  disk=$(realpath "$disk")
}

storage_rows() {
  disk_dir
  echo
  case $(stat -f -c %T "$disk") in
    tmpfs | ramfs) echo "storage: $disk is in memory, not on a disk: table left out"; return ;;
  esac
  # 6 GiB of files, and some room.
  if [ ! -s "$disk/cold.2" ] && [ "$(df -k --output=avail "$disk" | tail -n 1)" -lt $((7 << 20)) ]; then
    echo "storage: $disk has less than 7 GiB free: table left out"
    return
  fi
  echo "making the storage workloads in $disk ..." >&2
  # Each copy gets blocks of its own (no shared extents), as two files
  # written apart would.
  [ -s "$disk/cached.2" ] || { head -c 1G /dev/urandom > "$disk/cached.1"; cp --reflink=never "$disk/cached.1" "$disk/cached.2"; }
  [ -s "$disk/cold.2" ] || { head -c 2G /dev/urandom > "$disk/cold.1"; cp --reflink=never "$disk/cold.1" "$disk/cold.2"; }
  sync

  printf '%-40s %9s %9s %9s   (%s, rotational: %s)\n' "on a disk" first second ratio \
    "$disk" "$(rotational_flag "$disk")"
  # In the page cache, the disk is not read: the threads can help.
  cat "$disk/cached.1" "$disk/cached.2" > /dev/null
  paired "identical 1 GiB, cached: floor, vortanex" \
    "cd '$disk' && '$dir/limit' cached.1 cached.2 > \"\$OUT\"" \
    "cd '$disk' && '$binary' cached.1 cached.2 > \"\$OUT\"" 0.40

  # Cold: every run reads from the disk.  Beside it, what the device gives
  # one reader of the whole file, and eight readers of 4 MiB blocks, each
  # an eighth of it: the pair's 4 GiB at those rates is the limit.
  cold_files=(cold.1 cold.2)
  if [ -n "$baseline" ]; then
    timer=cold_seconds paired "cold 2 GiB pair: older, vortanex" \
      "cd '$disk' && '$baseline' cold.1 cold.2 > \"\$OUT\"" \
      "cd '$disk' && '$binary' cold.1 cold.2 > \"\$OUT\"" 1.0
  else
    timer=cold_seconds median_seconds "cd '$disk' && '$binary' cold.1 cold.2 > \"\$OUT\"" |
      awk '{ printf "%-40s %8.3fs (-B OLDER to compare)\n", "cold 2 GiB pair: vortanex", $1 }'
  fi
  local one eight
  one=$(timer=cold_seconds median_seconds "dd if='$disk/cold.1' of=/dev/null bs=4M status=none")
  eight=$(timer=cold_seconds median_seconds \
    "for k in 0 1 2 3 4 5 6 7; do dd if='$disk/cold.1' of=/dev/null bs=4M skip=\$((k * 64)) count=64 status=none & done; wait")
  awk -v one="$one" -v eight="$eight" 'BEGIN {
    printf "%-40s %8.3fs %8.3fs   (the pair at %.2f and %.2f GB/s)\n",
      "  limit: one reader, eight readers", 2 * one, 2 * eight, 2.147483648 / one, 2.147483648 / eight }'

  # A rotating disk seeks wherever the reads jump: the reads of the cold
  # pair, played through the model, against reading each file end to end.
  printf '%-40s %9s %9s %9s   (reading ahead %s KiB)\n' "seek model, cold 2 GiB pair" model "end to end" ratio \
    "$(read_ahead_kib "$disk")"
  model_row() { # NAME COMMAND TARGET
    modelled "$2" | awk -v n="$1" -v t="$3" '
      { printf "%-40s %8.1fs %8.1fs %9.3f %s\n", n, $1, $2, $3, (t == "" ? "" : ($3 <= t ? "ok" : "MISSED")) }
      END { if (NR == 0) printf "%-40s no reads recorded %s\n", n, (t == "" ? "" : "MISSED") }'
  }
  [ -z "$baseline" ] || model_row "older" "'$baseline' cold.1 cold.2" ""
  model_row "vortanex" "'$binary' cold.1 cold.2" 1.25
}

# The table of holes and shared blocks.

# BYTES as KiB, MiB or GiB.
human() {
  awk -v b="$1" 'BEGIN {
    split("B KiB MiB GiB", unit); u = 1
    while (b >= 1024 && u < 4) { b /= 1024; u++ }
    printf "%.1f %s", b, unit[u] }'
}

# extent_row NAME FOLDER FILE1 FILE2: the floor and vortanex on a pair in
# FOLDER, timed in turn, and the bytes each read.
extent_row() {
  local name=$1 where=$2 one=$3 two=$4 line floor_read ours_read
  line=$(rounds=$((rounds < 3 ? rounds : 3)) paired "$name" \
    "cd '$where' && '$dir/extents_floor' '$one' '$two' > \"\$OUT\"" \
    "cd '$where' && '$binary' '$one' '$two' > \"\$OUT\"")
  floor_read=$(cd "$where" && "$dir/extents_floor" "$one" "$two")
  ours_read=$(cd "$where" && sh -c "'$binary' '$one' '$two' > '$out'; sed -n 's/^rchar: //p' /proc/\$\$/io")
  rm -f "$out"
  printf '%s %10s %10s\n' "$line" "$(human "$floor_read")" "$(human "$ours_read")"
}

# FOLDER: two 32 GiB files of holes, three bytes differing at 20 GB and at 30 GB.
make_sparse_pair() {
  [ -e "$1/sparse32.2" ] && return
  truncate -s 32G "$1/sparse32.1" "$1/sparse32.2"
  local at text
  for at in 20000000000 30000000000; do
    for text in 1:abc 2:xyz; do
      printf '%s' "${text#*:}" | dd of="$1/sparse32.${text%%:*}" bs=1 seek=$at conv=notrunc status=none
    done
  done
}

# FOLDER: two 16 GiB files like disk images: in about one 1 MiB stretch in
# five, data of a random length up to 1 MiB (a tenth in all), the same in
# both but for one byte in every hundredth stretch of data.
make_image_pair() {
  [ -e "$1/image16.2" ] && return
  truncate -s 16G "$1/image16.1" "$1/image16.2"
  perl -e '
    my ($one, $two) = @ARGV;
    open(my $f1, "+<", $one) or die "$one: $!";
    open(my $f2, "+<", $two) or die "$two: $!";
    open(my $random, "<", "/dev/urandom") or die "/dev/urandom: $!";
    binmode $_ for $f1, $f2, $random;
    srand(1616);
    my $n = 0;
    for (my $slot = 0; $slot < 16384; $slot++) {
      next if rand() >= 0.2;
      my $size = 4096 * (1 + int(rand(256)));
      read($random, my $data, $size) == $size or die "/dev/urandom: $!";
      seek($f1, $slot << 20, 0); print $f1 $data;
      substr($data, int(rand($size)), 1) ^= "\x5A" if $n++ % 100 == 0;
      seek($f2, $slot << 20, 0); print $f2 $data;
    }
    close($f1) or die "$one: $!";
    close($f2) or die "$two: $!";' "$1/image16.1" "$1/image16.2"
}

# FILE: changes 100 random 4 KiB blocks of FILE (a multiple of 4 KiB).
change_blocks() {
  perl -e '
    my ($name) = @ARGV;
    open(my $f, "+<", $name) or die "$name: $!";
    binmode $f;
    srand(100);
    my $blocks = (-s $name) / 4096;
    for (1 .. 100) {
      seek($f, 4096 * int(rand($blocks)), 0);
      print $f pack("N*", map { int(rand(2 ** 32)) } 1 .. 1024);
    }
    close($f) or die "$name: $!";' "$1"
}

extent_rows() {
  disk_dir
  echo
  printf '%-40s %9s %9s %9s %10s %10s\n' "holes and shared blocks" floor vortanex ratio \
    "floor read" "vortanex read"
  echo "(targets: sparse pairs <= 0.05 s, the image pair <= 1.2 x floor, the reflinked"
  echo " pairs <= 0.1 s and <= 16 MiB read)"
  echo "making the workloads of holes and shared blocks in $disk ..." >&2
  case $(stat -f -c %T "$disk") in
    tmpfs | ramfs) echo "holes: $disk is in memory, not on a disk: its rows left out" ;;
    *)
      local type
      type=$(findmnt -n -o FSTYPE -T "$disk" 2> /dev/null || stat -f -c %T "$disk")
      make_sparse_pair "$disk"
      extent_row "32 GiB sparse pair, $type" "$disk" sparse32.1 sparse32.2
      make_image_pair "$disk"
      sync
      extent_row "16 GiB image-like pair, $type" "$disk" image16.1 image16.2
      rm -f "$disk"/image16.* "$disk"/sparse32.*
      ;;
  esac
  local memory=/dev/shm
  [ "$(stat -f -c %T "$dir")" = tmpfs ] && memory=$dir
  if [ "$(stat -f -c %T "$memory" 2> /dev/null)" = tmpfs ]; then
    local shm
    shm=$(mktemp -d "$memory/vortanex-holes.XXXXXX")
    made+=("$shm")
    make_sparse_pair "$shm"
    extent_row "32 GiB sparse pair, tmpfs" "$shm" sparse32.1 sparse32.2
    rm -f "$shm"/sparse32.*
  else
    echo "holes: no tmpfs at $memory: its row left out"
  fi

  local kind mkfs image mount
  for kind in btrfs xfs; do
    mkfs=$(PATH=$PATH:/usr/sbin:/sbin command -v "mkfs.$kind" || true)
    if [ "$(id -u)" != 0 ] || [ -z "$mkfs" ] || [ ! -e /dev/loop-control ]; then
      echo "reflinked pair, $kind: needs root, loop devices and mkfs.$kind: row left out"
      continue
    fi
    image=$disk/extents-$kind.img mount=$disk/extents-$kind
    truncate -s 10G "$image"
    "$mkfs" -q -f "$image" > /dev/null
    mkdir -p "$mount"
    mount -o loop "$image" "$mount"
    mounted+=("$mount")
    head -c 4G /dev/urandom > "$mount/big.1"
    cp --reflink=always "$mount/big.1" "$mount/big.2"
    change_blocks "$mount/big.2"
    sync
    extent_row "4 GiB reflinked pair, $kind" "$mount" big.1 big.2
    umount "$mount"
    mounted=("${mounted[@]/$mount/}")
    rm -rf "$image" "$mount"
  done
}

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

if [ -n "$storage_only" ]; then
  storage_rows
  exit 0
fi
if [ -n "$extents_only" ]; then
  extent_rows
  exit 0
fi
if [ -n "$ranks_only" ]; then
  # shellcheck source=bench/mpi_rows.sh
  . "$bench_dir/mpi_rows.sh"
  rank_rows
  capped_rows
  exit 0
fi
if [ -n "$capped_only" ]; then
  # shellcheck source=bench/mpi_rows.sh
  . "$bench_dir/mpi_rows.sh"
  capped_rows
  exit 0
fi
echo "making workloads in $dir ..." >&2
# Two identical 1 GiB files.
[ -s same.1 ] || { head -c 1G /dev/urandom > same.1; cp same.1 same.2; }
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

storage_rows
extent_rows
