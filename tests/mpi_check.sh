#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vortanex-mpi under mpirun gives what vortanex gives alone: standard
# output, standard error (mpirun's own notices, between its lines of
# dashes, aside) and the exit status, byte for byte.
#
#   tests/mpi_check.sh VORTANEX VORTANEX_MPI IO_FAULT_LIBRARY MODE
#
# MODE: a number of ranks, to run the table of cases with; "tcp", the
# table with 4 ranks that talk over TCP; "file", with 3 ranks, the report
# written into the file that VORTANEX_MPI_OUTPUT names (and once where the
# comparing ranks' name for it is another file); "kill", a comparing
# rank killed with SIGKILL while the report is written into such a file;
# "signal", SIGTERM to mpirun meanwhile; "torn", a rank killed inside its
# write into that file; "open", comparing ranks that cannot open a file or
# get their memory; "status", the status line that rank 0 draws on
# mpirun's terminal, with every rank's count, while the report goes into
# such a file; "terminal", rank 0's messages on mpirun's terminal, names
# shown there as vortanex shows them.  Skips (77) where mpirun or
# the program is missing, unless VORTANEX_MPI_TESTS=required.
set -euo pipefail
vortanex=$(realpath "$1") vortanex_mpi=$(realpath -m "$2") io_fault=$(realpath "$3") mode=$4

skip() {
  if [ "${VORTANEX_MPI_TESTS:-}" = required ]; then
    echo "mpi_check: $1, and the MPI tests are required" >&2
    exit 1
  fi
  echo "mpi_check: $1: skipped"
  exit 77
}
command -v mpirun > /dev/null || skip "mpirun is not installed"
[ -x "$vortanex_mpi" ] || skip "vortanex-mpi was not built (MPI's development files were not found)"

# The ranks run on the processors this test was given (taskset), not on
# the cores mpirun would bind them to by itself.
mpirun=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" != 0 ] || mpirun+=(--allow-run-as-root)
ranks=$mode
case $mode in
  tcp) ranks=4 mpirun+=(--mca btl tcp,self) ;;
  kill | signal | torn | status | open | terminal) ranks=4 ;;
  # The report written into a file it is given, each stretch's part by the
  # rank that compared it.  A rank holds a few KiB of its report ahead of
  # its turn, so that a dense stretch's report fills that and waits.
  file) ranks=3 && export VORTANEX_MPI_READ_AHEAD=4096 ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Small stretches of two threads each, so that files of tens of KiB are cut
# into dozens of stretches of several chunks.
stretch=1000
export VORTANEX_MPI_STRETCH=$stretch VORTANEX_MPI_THREADS=2

# The fixtures, from a seeded generator, so that a failure can be run again.
perl -e '
  srand(31);
  my $size = 65536;
  my $a = join "", map { chr int rand 256 } 1 .. $size;
  sub put { open my $f, ">", $_[0] or die; binmode $f; print $f $_[1]; close $f }
  put("a", $a); put("a_copy", $a);
  my $sparse = $a;
  for (my $i = 7; $i < $size; $i += 997) { substr($sparse, $i, 1) = chr(ord(substr($a, $i, 1)) ^ 0x5a) }
  put("sparse", $sparse);
  put("dense", join "", map { chr(ord($_) ^ 0xff) } split //, $a);
  # Runs across every boundary of stretches and of their chunks (every 250
  # positions), one of 40 ending on each, and one over three stretches.
  my $runs = $a;
  for (my $at = 250; $at < $size; $at += 250) {
    for my $i ($at - 20 .. $at + 19) { substr($runs, $i, 1) = chr(ord(substr($a, $i, 1)) ^ 1) if $i < $size }
  }
  for my $i (20000 .. 23000) { substr($runs, $i, 1) = chr(ord(substr($a, $i, 1)) ^ 2) }
  put("runs", $runs);
  put("short", substr($a, 0, 40123));
  put("dense_short", substr(join("", map { chr(ord($_) ^ 0xff) } split //, $a), 0, 30500));
  put("empty", "");
  put("zeros", "\0" x 5000 . "\1" . "\0" x 3000);
'
zero_device=$(realpath --relative-to=. /dev/zero)

# One case a line: name | arguments | how the report goes out ("null": to
# /dev/null; "full": to /dev/full; "fifo": the first file is a FIFO that a
# writer fills) | the
# fault library's settings, where it is preloaded.
cases='identical|a a_copy||
sparse|a sparse||
dense|a dense||
runs across every boundary|a runs||
runs, the other way round|runs a||
the first file shorter|short a||
the second file shorter|a short||
the end of file inside a dense stretch|dense_short a||
empty files|empty empty||
one file empty|a empty||
the same file twice|a a||
the report to the null device|a dense|null|
a FIFO|fifo dense|fifo|
a device|zeros '"$zero_device"'||
the first file missing|missing a||
the second file missing|a missing||
a read error in the first file|a runs||READ_FAULT_PATH=a READ_FAULT_AT=12345
a read error in the second file, in a dense stretch|a dense||READ_FAULT_PATH=dense READ_FAULT_AT=30001
a read error at a stretch boundary|a runs||READ_FAULT_PATH=runs READ_FAULT_AT=41000'
# A report that cannot be written: only rank 0's own file tells it, since
# mpirun takes its standard output.
[ "$mode" != file ] || cases+=$'\nthe report to a full device|a dense|full|'

# mpirun's notices: from a line of 74 dashes to the next, which may follow
# the program's last bytes without a line end of their own.
strip_notices() { perl -0777 -pe 's/-{74}\n.*?\n-{74}\n//sg' "$1"; }

# Runs one program on one case: $1 the command (an array's name), then the
# case's fields; leaves out, err and status.
run_case() {
  local -n command=$1
  local args=$2 output=$3 faults=$4 preload=()
  local -a environment=()
  read -r -a arguments <<< "$args"
  [ -z "$faults" ] || read -r -a environment <<< "$faults"
  rm -f fifo
  if [ "$output" = fifo ]; then
    mkfifo fifo
    cat a > fifo &
    writer=$!
  fi
  local target=out
  [ "$output" != null ] || target=/dev/null
  [ "$output" != full ] || target=/dev/full
  if [ "$mode" = file ] && [ "$1" = shared ] && [ "$output" != null ]; then
    export VORTANEX_MPI_OUTPUT=$target
    target=/dev/null
  else
    unset VORTANEX_MPI_OUTPUT
  fi
  : > out
  status=0
  if [ -n "$faults" ]; then
    if [ "$1" = plain ]; then
      env "${environment[@]}" LD_PRELOAD="$io_fault" "${command[@]}" "${arguments[@]}" < /dev/null > "$target" 2> err || status=$?
    else
      env "${environment[@]}" "${command[@]:0:${#command[@]}-1}" -x LD_PRELOAD="$io_fault" \
        "${command[@]: -1}" "${arguments[@]}" < /dev/null > "$target" 2> err || status=$?
    fi
  else
    "${command[@]}" "${arguments[@]}" < /dev/null > "$target" 2> err || status=$?
  fi
  # A writer whose FIFO the program did not read to the end is ended.
  if [ "$output" = fifo ]; then
    kill "$writer" 2> /dev/null || true
    wait "$writer" || true
  fi
}

plain=("$vortanex")
shared=("${mpirun[@]}" -n "$ranks" "$vortanex_mpi")

# What a job that failed left in out: a prefix of the whole report that
# ends on a complete line pair, with a failure status, and no word of
# identical files.
check_failed_job() {
  local failed=0
  [ "$status" != 0 ] || { echo "mpi_check: $1, and the status is 0" >&2; failed=1; }
  ! grep -q identical err || { echo "mpi_check: $1, and the files are called identical" >&2; failed=1; }
  size=$(stat -c %s out)
  cmp -s -n "$size" out <("$vortanex" big big_dense 2> /dev/null) ||
    { echo "mpi_check: the report is not a prefix of the whole one" >&2; failed=1; }
  [ "$(tail -c 2 out | od -An -c | tr -d ' ')" = '\n\n' ] ||
    { echo "mpi_check: the report does not end on a complete line pair" >&2; failed=1; }
  return "$failed"
}

if [ "$mode" = kill ] || [ "$mode" = signal ] || [ "$mode" = torn ]; then
  # A dense report of some tens of MB, written into a file the job is
  # given.
  for _ in $(seq 64); do cat a; done > big
  perl -pe 'BEGIN { $/ = \65536 } $_ ^= "\xff" x length' big > big_dense
  : > out
fi

if [ "$mode" = torn ]; then
  # The rank whose part of the file crosses offset $cut writes only the
  # bytes before it, inside a line pair, and stops there, as a write that
  # SIGKILL cuts short; then it is killed.  Rank 0 cuts that part of a line
  # pair off the file's end.
  cut=1000003
  VORTANEX_MPI_STRETCH=$((256 * 1024)) VORTANEX_MPI_OUTPUT=out VORTANEX_MPI_THREADS=1 \
    "${mpirun[@]}" -n "$ranks" env WRITE_CUT_AT=$cut WRITE_CUT_NOTE="$scratch/cut" LD_PRELOAD="$io_fault" \
    "$vortanex_mpi" big big_dense < /dev/null > /dev/null 2> err &
  launcher=$!
  while [ ! -e cut ] && kill -0 "$launcher" 2> /dev/null; do sleep 0.05; done
  [ -e cut ] || { echo "mpi_check: the job ended before a write crossed offset $cut" >&2; exit 1; }
  kill -KILL "$(cat cut)"
  status=0
  wait "$launcher" || status=$?
  failed=0
  check_failed_job "a rank killed inside a write" || failed=1
  [ "$size" -lt "$cut" ] || { echo "mpi_check: the report goes on past the cut write" >&2; failed=1; }
  echo "torn write: status $status, $size bytes of the report"
  exit "$failed"
fi

if [ "$mode" = kill ] || [ "$mode" = signal ]; then
  # The last rank's reads never end, so that the job cannot end before the
  # stretch it took: the others go on meanwhile, their reads slowed down.
  # Then that rank is killed with SIGKILL, or mpirun is sent SIGTERM.
  # Whenever that comes, the job fails, and what was written is a prefix of
  # the report that ends on a complete line pair.
  slow=(env READ_FAULT_PATH="$scratch/big:$scratch/big_dense" LD_PRELOAD="$io_fault")
  VORTANEX_MPI_STRETCH=$((256 * 1024)) VORTANEX_MPI_OUTPUT=out VORTANEX_MPI_THREADS=1 \
    "${mpirun[@]}" -n $((ranks - 1)) "${slow[@]}" READ_FAULT_DELAY_MS=50 "$vortanex_mpi" big big_dense : \
    -n 1 "${slow[@]}" READ_FAULT_DELAY_MS=3600000 "$vortanex_mpi" big big_dense \
    < /dev/null > /dev/null 2> err &
  launcher=$!
  victim= signal=KILL looks=0
  [ "$mode" != signal ] || signal=TERM
  while [ -z "$victim" ] && kill -0 "$launcher" 2> /dev/null; do
    for pid in $(pgrep -f "$vortanex_mpi" || true); do
      # A process that ended meanwhile has no environment to read.  Ranks
      # of other jobs (tests that run beside this one) are told apart by
      # this job's own scratch folder in their environment.
      environment=$({ tr '\0' '\n' < "/proc/$pid/environ"; } 2> /dev/null) || true
      grep -qxF "READ_FAULT_PATH=$scratch/big:$scratch/big_dense" <<< "$environment" || continue
      rank=$(sed -n 's/^OMPI_COMM_WORLD_RANK=//p' <<< "$environment")
      if [ "$rank" = $((ranks - 1)) ]; then held=$pid; fi
    done
    # Once part of the report is out, or it has stopped at the held stretch.
    if [ -n "${held:-}" ] && { [ "$(stat -c %s out)" -gt 100000 ] || [ "$looks" -gt 40 ]; }; then
      victim=$held
      [ "$mode" != signal ] || victim=$launcher
    fi
    looks=$((looks + 1))
    [ -n "$victim" ] || sleep 0.05
  done
  [ -n "$victim" ] || { echo "mpi_check: the job ended while a rank's reads were held" >&2; exit 1; }
  kill -"$signal" "$victim"
  status=0
  wait "$launcher" || status=$?
  failed=0
  check_failed_job "SIG$signal" || failed=1
  echo "SIG$signal: status $status, $size bytes of the report, ending on a line pair"
  exit "$failed"
fi

if [ "$mode" = open ]; then
  # The comparing ranks run in a folder where one of the names is missing,
  # as on a node that lacks the shared file system: the job says what
  # vortanex says there, and compares nothing.  The report goes into a file
  # that rank 0 writes: through mpirun, whose pseudo-terminal takes a line
  # at once, the "Comparing" line is out before the ranks have opened the
  # files.
  mkdir elsewhere
  failures=0
  for missing in a dense; do
    rm -f elsewhere/*
    for name in a dense; do [ "$name" = "$missing" ] || cp "$name" elsewhere/; done
    status=0
    (cd elsewhere && "$vortanex" a dense > ../want_out 2> ../want_err) || status=$?
    want_status=$status status=0
    VORTANEX_MPI_OUTPUT=out "${mpirun[@]}" -x VORTANEX_MPI_OUTPUT -n 1 "$vortanex_mpi" a dense : \
      -n $((ranks - 1)) -wdir elsewhere "$vortanex_mpi" a dense < /dev/null > /dev/null 2> err ||
      status=$?
    strip_notices err > got_err
    if cmp -s want_out out && cmp -s want_err got_err && [ "$want_status" = "$status" ]; then
      echo "ok: \"$missing\" missing on the comparing ranks"
    else
      echo "FAILED: \"$missing\" missing on the comparing ranks (vortanex: status $want_status, vortanex-mpi: $status)"
      diff <(od -c want_out) <(od -c out) | head -10 || true
      diff <(od -c want_err) <(od -c got_err) | head -10 || true
      failures=$((failures + 1))
    fi
  done
  # Comparing ranks that cannot get their memory: vortanex's message and
  # status where it cannot get its own (an identical pair, whose report
  # before it is the same, empty).
  status=0
  MMAP_REFUSED_ABOVE=0 LD_PRELOAD="$io_fault" "$vortanex" a a_copy > want_out 2> want_err ||
    status=$?
  want_status=$status status=0
  VORTANEX_MPI_OUTPUT=out "${mpirun[@]}" -x VORTANEX_MPI_OUTPUT -n 1 "$vortanex_mpi" a a_copy : \
    -n $((ranks - 1)) env MMAP_REFUSED_ABOVE=0 LD_PRELOAD="$io_fault" "$vortanex_mpi" a a_copy \
    < /dev/null > /dev/null 2> err || status=$?
  strip_notices err > got_err
  if cmp -s want_out out && cmp -s want_err got_err && [ "$want_status" = "$status" ]; then
    echo "ok: no memory on the comparing ranks"
  else
    echo "FAILED: no memory on the comparing ranks (vortanex: status $want_status, vortanex-mpi: $status)"
    failures=$((failures + 1))
  fi
  # The report's file named as one of the inputs: vortanex's refusal (its
  # standard output opened on the input without emptying it), and the
  # input keeps its bytes.
  cp sparse sparse_before
  status=0
  "$vortanex" a sparse < /dev/null 1<> sparse 2> want_err || status=$?
  want_status=$status status=0
  VORTANEX_MPI_OUTPUT=sparse "${mpirun[@]}" -x VORTANEX_MPI_OUTPUT -n "$ranks" "$vortanex_mpi" \
    a sparse < /dev/null > /dev/null 2> err || status=$?
  strip_notices err > got_err
  if cmp -s want_err got_err && [ "$want_status" = "$status" ] && cmp -s sparse sparse_before; then
    echo "ok: the report's file is an input, which keeps its bytes"
  else
    echo "FAILED: the report's file is an input (vortanex: status $want_status, vortanex-mpi: $status)"
    failures=$((failures + 1))
  fi
  exit "$failures"
fi

if [ "$mode" = status ]; then
  # mpirun on a pseudo-terminal, a shell its parent; the report goes into a
  # file.  The comparing ranks' reads at 3 MiB and on wait until "go"
  # exists, and rank 0 compares a stretch only once all before it are
  # written: every position before 3 MiB is compared, by whichever ranks
  # took those stretches, and none after it.  The line must come to count
  # them all, 75% of the pair, whatever rank 0 compared itself.  Then the
  # reads go on, and the line is erased before the closing message, which
  # goes to that terminal too.  The terminal stops the writes of process
  # groups behind the one in front (stty tostop), as some users set it:
  # rank 0's own group is never in front.
  command -v script > /dev/null || skip "script (util-linux) is not installed"
  for _ in $(seq 64); do cat a; done > big
  cp big big_copy
  held=(env READ_FAULT_PATH="$scratch/big:$scratch/big_copy" READ_FAULT_HOLD_AT=$((3 * 1024 * 1024))
    READ_FAULT_HOLD_UNTIL="$scratch/go" LD_PRELOAD="$io_fault")
  printf '%s\n' "cd '$scratch'" "stty tostop" \
    "VORTANEX_MPI_STRETCH=$((256 * 1024)) VORTANEX_MPI_OUTPUT=out ${mpirun[*]} \\
      -x VORTANEX_MPI_OUTPUT -n 1 '$vortanex_mpi' big big_copy : \\
      -n $((ranks - 1)) ${held[*]} '$vortanex_mpi' big big_copy" \
    'echo "status $?"' > job.sh
  script -qfec "bash job.sh" screen < /dev/null > /dev/null 2>&1 &
  launcher=$!
  percent() { [ -e screen ] && tr '\r' '\n' < screen | sed -n 's/.* compared (\([0-9]*\)%).*/\1/p' | sort -n | tail -1; }
  looks=0
  until [ "$(percent)" -ge 75 ] 2> /dev/null; do
    kill -0 "$launcher" 2> /dev/null || { echo "mpi_check: the job ended while its reads were held" >&2; exit 1; }
    looks=$((looks + 1))
    # The line is drawn after a second; a minute is the bound of a hung job.
    if [ "$looks" -gt 600 ]; then
      echo "mpi_check: the status line never counted the positions before the held reads" >&2
      cat -v screen >&2
      touch go
      wait "$launcher" || true
      exit 1
    fi
    sleep 0.1
  done
  touch go
  wait "$launcher"
  failed=0
  "$vortanex" big big_copy > want_out 2> want_err
  cmp -s want_out out || { echo "mpi_check: the report is not vortanex's" >&2; failed=1; }
  # After the last line drawn, the erasure, then vortanex's closing
  # message (the terminal ends its lines with a carriage return) and the
  # status; no line drawn after it.
  want=$(printf '\033[J%s\nstatus 0' "$(head -1 want_err)")
  case "$(tr '\r' '\n' < screen | grep -v '^$' | sed -n '/compared (/h; /compared (/!H; ${x;p}')" in
    *"$want"*) ;;
    *) echo "mpi_check: the closing message does not follow the line's erasure" >&2; cat -v screen >&2; failed=1 ;;
  esac
  echo "the status line reached $(percent)%"
  exit "$failed"
fi

if [ "$mode" = terminal ]; then
  # mpirun on a pseudo-terminal, as a user runs it by hand: rank 0's own
  # standard error is a pipe that mpirun forwards to that terminal.  The
  # closing message names a file whose name holds control characters:
  # they show as '?', as vortanex shows them on its own terminal, so that a
  # name cannot retitle the window or move the cursor.
  command -v script > /dev/null || skip "script (util-linux) is not installed"
  name=$'short\033]0;title\a\n'
  cp short "$name"
  for program in plain shared; do
    declare -n command=$program
    printf '%s\n' "cd '$scratch'" 'echo "[from here]"' \
      "$(printf '%q ' "${command[@]}" a "$name") < /dev/null > /dev/null" 'echo "status $?"' > job.sh
    script -qfec "bash job.sh" "screen_$program" < /dev/null > /dev/null 2>&1
    sed -n '/^\[from here\]/,/status [0-9]/p' "screen_$program" > "seen_$program"
  done
  if [ -s seen_plain ] && cmp -s seen_plain seen_shared; then
    echo "ok: a name's control characters on mpirun's terminal"
    exit 0
  fi
  echo "FAILED: a name's control characters on mpirun's terminal"
  diff <(cat -v seen_plain) <(cat -v seen_shared) || true
  exit 1
fi

failures=0
while IFS="|" read -r name args output faults <&3; do
  run_case plain "$args" "$output" "$faults"
  mv out want_out; mv err want_err; want_status=$status
  run_case shared "$args" "$output" "$faults"
  strip_notices err > got_err
  if cmp -s want_out out && cmp -s want_err got_err && [ "$want_status" = "$status" ]; then
    echo "ok: $name"
  else
    echo "FAILED with $ranks ranks: $name (vortanex $args: status $want_status, vortanex-mpi: $status)"
    cmp want_out out || true
    diff <(od -c want_err) <(od -c got_err) | head -20 || true
    failures=$((failures + 1))
  fi
done 3<<< "$cases"

if [ "$mode" = file ]; then
  # The comparing ranks work in another folder, where the report's name is
  # another file: none writes its part into it, and the job ends as vortanex
  # does on a report it cannot write, with what rank 0 wrote before a
  # prefix of the report.
  mkdir elsewhere
  ln -s ../a elsewhere/a
  ln -s ../dense elsewhere/dense
  echo "another file" > elsewhere/out
  want_status=0
  "$vortanex" a dense < /dev/null > /dev/full 2> want_err || want_status=$?
  status=0
  VORTANEX_MPI_OUTPUT=out "${mpirun[@]}" -n 1 "$vortanex_mpi" a dense : \
    -n $((ranks - 1)) -wdir "$scratch/elsewhere" "$vortanex_mpi" a dense < /dev/null > /dev/null 2> err || status=$?
  strip_notices err > got_err
  if [ "$status" = "$want_status" ] && cmp -s want_err got_err && [ "$(cat elsewhere/out)" = "another file" ] &&
    cmp -s -n "$(stat -c %s out)" out <("$vortanex" a dense 2> /dev/null); then
    echo "ok: the comparing ranks' name for the report is another file"
  else
    echo "FAILED with $ranks ranks: the comparing ranks' name for the report is another file (status $status)"
    failures=$((failures + 1))
  fi
fi
[ "$failures" = 0 ]
