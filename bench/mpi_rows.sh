# SPDX-License-Identifier: MIT
# The table of ranks, sourced by bench/run.sh -M: vortanex-mpi under
# mpirun against vortanex, on cached files in DIR.
rank_rows() {
  local mpi=${binary%/*}/vortanex-mpi gib=${MPI_GIB:-4} ranks=${MPI_RANKS:-8}
  local mpirun=(mpirun --oversubscribe)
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
