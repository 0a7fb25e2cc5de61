# SPDX-License-Identifier: MIT
# The table of ranks, sourced by bench/run.sh -M: vortanex-mpi under
# mpirun against vortanex, on cached files in DIR; and vortanex-mpi with
# each rank's reads capped at a node's link, many ranks against one.
rank_rows() {
  local mpi=${binary%/*}/vortanex-mpi gib=${MPI_GIB:-4} ranks=${MPI_RANKS:-8}
  local mpirun=(mpirun --oversubscribe --bind-to none)
  [ "$(id -u)" != 0 ] || mpirun+=(--allow-run-as-root)
  [ -x "$mpi" ] || { echo "no vortanex-mpi beside $binary: configure where MPI is found" >&2; exit 2; }
  command -v mpirun > /dev/null || { echo "mpirun is not installed (Debian: openmpi-bin)" >&2; exit 2; }
  echo "making workloads in $dir ..." >&2
  [ -s ranks.1 ] || { head -c "${gib}G" /dev/urandom > ranks.1; cp ranks.1 ranks.2; }
  # A dense pair: every other byte differs, a report of about nine times it.
  [ -s dense.1 ] || { head -c 12M /dev/urandom > dense.1;
    perl -pe 'BEGIN { $/ = \2 } substr($_, 0, 1) ^= "\xff"' dense.1 > dense.2; }
  # The launch: mpirun starting the ranks, MPI's set-up and its end, as
  # vortanex-mpi takes them for a pair of one byte.
  printf x > tiny.1
  printf x > tiny.2
  local launch
  launch=$(median_seconds "${mpirun[*]} -n $ranks $mpi tiny.1 tiny.2 > \$OUT")
  # Seconds of a command line, less the launch where mpirun starts it.
  net_seconds() {
    local l=0
    case $1 in *mpirun*) l=$launch ;; esac
    awk -v s="$(seconds "$1")" -v l="$l" 'BEGIN { printf "%.4f\n", s - l }'
  }
  printf '\n%-40s %9s %9s %9s\n' "ranks (launch ${launch}s subtracted)" vortanex mpi ratio
  timer=net_seconds paired "cached ${gib} GiB identical, $ranks x 1 thread" \
    "$binary ranks.1 ranks.2 > \$OUT" \
    "VORTANEX_MPI_THREADS=1 ${mpirun[*]} -n $ranks $mpi ranks.1 ranks.2 > \$OUT" 1.25
  timer=net_seconds paired "dense report to a file, $ranks ranks" \
    "$binary dense.1 dense.2 > \$OUT" \
    "VORTANEX_MPI_OUTPUT=\$OUT ${mpirun[*]} -x VORTANEX_MPI_OUTPUT -n $ranks $mpi dense.1 dense.2" 1.25
  paired "dense report through mpirun's forwarding" \
    "$binary dense.1 dense.2 > \$OUT" \
    "${mpirun[*]} -n $ranks $mpi dense.1 dense.2 > \$OUT"
}

# The rows of capped ranks.  A node of a cluster reads the shared file
# system only as fast as its own link: here each rank is a node, in a
# control group of its own that caps its reads from one block device, a
# loop device over an image in DIR that holds the pair on a file system of
# its own.  The image is in memory where DIR is, and read with direct I/O
# where it is on a disk, so that no page cache under the file system
# serves what the cap should hold back.

# link_groups DEVICE RATE COUNT: makes the control group LINK_GROUP and in
# it rank0 .. rank{COUNT-1}, each capping the reads of its processes from
# DEVICE (MAJOR:MINOR) at RATE bytes a second: cgroup v1's blkio controller
# (blkio.throttle.read_bps_device), or else cgroup v2's io controller
# (io.max).  Fails where neither can.
link_groups() {
  local device=$1 rate=$2 count=$3 v2 r
  if [ -e /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device ]; then
    LINK_GROUP=$(mktemp -d /sys/fs/cgroup/blkio/vortanex-link.XXXXXX) || return 1
    groups+=("$LINK_GROUP")
    for ((r = 0; r < count; r++)); do
      mkdir "$LINK_GROUP/rank$r" && groups+=("$LINK_GROUP/rank$r") &&
        echo "$device $rate" > "$LINK_GROUP/rank$r/blkio.throttle.read_bps_device" || return 1
    done
    return 0
  fi
  v2=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
  [ -n "$v2" ] && grep -qw io "$v2/cgroup.controllers" || return 1
  grep -qw io "$v2/cgroup.subtree_control" || echo +io > "$v2/cgroup.subtree_control" || return 1
  LINK_GROUP=$(mktemp -d "$v2/vortanex-link.XXXXXX") || return 1
  groups+=("$LINK_GROUP")
  echo +io > "$LINK_GROUP/cgroup.subtree_control" || return 1
  for ((r = 0; r < count; r++)); do
    mkdir "$LINK_GROUP/rank$r" && groups+=("$LINK_GROUP/rank$r") &&
      echo "$device rbps=$rate" > "$LINK_GROUP/rank$r/io.max" || return 1
  done
}

# The bytes the processes of control group GROUP have read from DEVICE.
group_read_bytes() {
  local bytes
  if [ -e "$1/io.stat" ]; then
    bytes=$(sed -n "s/^$2 .*rbytes=\([0-9]*\).*/\1/p" "$1/io.stat")
  else
    bytes=$(awk -v d="$2" '$1 == d && $2 == "Read" { print $3 }' "$1/blkio.throttle.io_service_bytes")
  fi
  echo "${bytes:-0}"
}

capped_rows() {
  local mpi=${binary%/*}/vortanex-mpi ranks=${MPI_RANKS:-8} mbs=${MPI_LINK_MBS:-200}
  local mpirun=(mpirun --oversubscribe --bind-to none)
  [ "$(id -u)" != 0 ] || mpirun+=(--allow-run-as-root)
  echo
  [ -x "$mpi" ] || { echo "no vortanex-mpi beside $binary: configure where MPI is found" >&2; exit 2; }
  command -v mpirun > /dev/null || { echo "mpirun is not installed (Debian: openmpi-bin)" >&2; exit 2; }
  local mkfs
  mkfs=$(PATH=$PATH:/usr/sbin:/sbin command -v mkfs.ext4 || true)
  if [ "$(id -u)" != 0 ] || [ -z "$mkfs" ] || [ ! -e /dev/loop-control ]; then
    echo "capped ranks: need root, loop devices and mkfs.ext4: rows left out"
    return
  fi
  if [ "$(df -k --output=avail "$dir" | tail -n 1)" -lt $((5 << 20)) ]; then
    echo "capped ranks: $dir has less than 5 GiB free: rows left out"
    return
  fi
  # The file system's tables are written now, not by the kernel later,
  # while the rows read.
  local image=$dir/link.img direct=() loop device
  made+=("$image" "$dir/link")
  truncate -s 4608M "$image"
  "$mkfs" -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 "$image"
  case $(stat -f -c %T "$dir") in tmpfs | ramfs) ;; *) direct=(--direct-io=on) ;; esac
  loop=$(losetup -f --show "${direct[@]}" "$image")
  loops+=("$loop")
  device=$(cat "/sys/block/${loop#/dev/}/dev")
  mkdir -p link
  mount "$loop" link
  mounted+=("$dir/link")
  if ! link_groups "$device" $((mbs * 1000000)) "$ranks"; then
    echo "capped ranks: no blkio (cgroup v1) or io (cgroup v2) controller to cap reads with: rows left out"
    return
  fi
  echo "making the capped ranks' workloads in $dir/link ..." >&2
  head -c 2G /dev/urandom > link/link.1
  cp link/link.1 link/link.2
  sync
  # Each rank joins its own group, by its rank in the job, before the
  # program starts.
  cat > link_rank << 'EOF'
#!/bin/sh
rank=${OMPI_COMM_WORLD_RANK:-${PMIX_RANK:-${PMI_RANK:-}}}
if [ -z "$rank" ] || ! echo $$ > "$LINK_GROUP/rank$rank/cgroup.procs"; then
  echo "link_rank: no control group for rank '$rank' in $LINK_GROUP" >&2
  exit 125
fi
exec "$@"
EOF
  chmod +x link_rank
  printf x > tiny.1
  printf x > tiny.2
  local run="VORTANEX_MPI_OUTPUT=\$OUT LINK_GROUP='$LINK_GROUP' ${mpirun[*]} -x VORTANEX_MPI_OUTPUT -x LINK_GROUP"
  local launch_1 launch_n
  launch_1=$(median_seconds "$run -n 1 ./link_rank '$mpi' tiny.1 tiny.2")
  launch_n=$(median_seconds "$run -n $ranks ./link_rank '$mpi' tiny.1 tiny.2")
  # Seconds of a cold run, less the launch of as many ranks.
  local disk=$dir
  cold_files=(link/link.1 link/link.2)
  link_seconds() {
    local l=$launch_n
    case $1 in *" -n 1 "*) l=$launch_1 ;; esac
    awk -v s="$(cold_seconds "$1")" -v l="$l" 'BEGIN { printf "%.4f\n", s - l }'
  }

  printf '%-40s %9s %9s %9s   (%s over %s, rotational: %s)\n' "capped at $mbs MB/s a rank" "1 rank" \
    "$ranks ranks" speed-up "$loop" "$(stat -f -c %T "$dir")" "$(cat "/sys/block/${loop#/dev/}/queue/rotational")"
  # What the cap lets one reader have, and what the device gives eight
  # readers with none: the ranks' caps together must stay under that, or
  # the rows measure the device and not the links.
  local one eight
  one=$(timer=cold_seconds median_seconds \
    "echo \$\$ > '$LINK_GROUP/rank0/cgroup.procs' && exec dd if=link/link.1 of=/dev/null bs=4M count=128 status=none")
  eight=$(timer=cold_seconds median_seconds \
    "for k in 0 1 2 3 4 5 6 7; do dd if=link/link.1 of=/dev/null bs=4M skip=\$((k * 64)) count=64 status=none & done; wait")
  awk -v one="$one" -v eight="$eight" -v cap="$mbs" -v n="$ranks" -v l1="$launch_1" -v ln="$launch_n" 'BEGIN {
    printf "%-40s %5.0f MB/s %5.2f GB/s   (launch %.2f s and %.2f s subtracted)\n",
      "  one reader capped, eight uncapped", 536.870912 / one, 2.147483648 / eight, l1, ln
    if (n * cap / 1000 > 2.147483648 / eight)
      printf "  the %d caps together, %.1f GB/s, exceed what the device gives: the rows measure the device\n", n, n * cap / 1000 }'

  # A row, then one more run of the ranks, for what each read.  Where
  # memory runs short, pages read ahead are dropped before they are
  # compared and read again, under the cap: the ranks read more than the
  # pair, and the row measures that.
  capped_row() { # NAME TARGET
    local files="'$mpi' link/link.1 link/link.2" before=() r mib shares= all=0
    timer=link_seconds paired "$1" "$run -n 1 ./link_rank $files" "$run -n $ranks ./link_rank $files" "$2"
    for ((r = 0; r < ranks; r++)); do before+=("$(group_read_bytes "$LINK_GROUP/rank$r" "$device")"); done
    cold_seconds "$run -n $ranks ./link_rank $files" > /dev/null
    for ((r = 0; r < ranks; r++)); do
      mib=$((($(group_read_bytes "$LINK_GROUP/rank$r" "$device") - before[r]) >> 20))
      shares+=" $mib" all=$((all + mib))
    done
    echo "  MiB each rank read, rank 0 first:$shares"
    ((all <= 4096 * 102 / 100)) || echo "  the ranks read $all MiB of a 4096 MiB pair: short of memory?"
  }
  capped_row "cold 2 GiB identical" ">=6"
  plant_differences link/link.2 $((2 << 30))
  sync
  capped_row "cold 2 GiB, 1 in 4096 differs" ">=6"
}
