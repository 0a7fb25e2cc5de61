#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Everything a change must pass, run by `cmake --build build --target check`:
#
#   tests/check.sh SOURCE_DIR BUILD_DIR
#
# FUZZ_SECONDS (default 60) bounds the fuzzer's run.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
jobs=$(nproc)
# Most tests spend their time waiting on purpose (slow reads, the status
# line's delay, a terminal's answer): four run on each processor, and at
# most 32 at once, which the memory of the smallest machine holds beside
# the sanitizer builds.
test_jobs=$((4 * jobs))
[ "$test_jobs" -le 32 ] || test_jobs=32
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n== %s\n' "$*"; }
need() { command -v "$1" >/dev/null || { echo "check: $1 is not installed" >&2; exit 1; }; }

# The project's files, one a line: with git, those it tracks or would track;
# without, every file but .git and the build folders that .gitignore names.
list_files() ( # git or find
  cd "$source_dir"
  if [ "$1" = git ]; then
    git ls-files --cached --others --exclude-standard |
      while IFS= read -r file; do if [ -e "$file" ]; then printf '%s\n' "$file"; fi; done
  else
    find . \( -name .git -o -type d -name build -o -path './build-*' \) -prune -o -type f -print |
      sed 's|^\./||'
  fi | LC_ALL=C sort
)
if git -C "$source_dir" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  file_source=git
  # A tree without git, such as an unpacked release, must be checked alike.
  if ! difference=$(diff <(list_files git) <(list_files find)); then
    printf 'check: without git, another set of files would be checked:\n%s\n' "$difference" >&2
    exit 1
  fi
else
  file_source=find
fi

step "build"
# Everything below runs, the tests included, built on every processor this
# run may use.
cmake --build "$build_dir" -j "$jobs" --target vortanex vortanex_tests io_fault switches_example docs

step "formatting"
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$clang_format" ] || { echo "check: clang-format is not installed" >&2; exit 1; }
sources=$(list_files "$file_source" | grep -E '\.(cpp|h)$')
# shellcheck disable=SC2086 # one word a file
(cd "$source_dir" && "$clang_format" --dry-run --Werror $sources)
echo "$(echo "$sources" | wc -w) files formatted as .clang-format says"

need clang++
need dpkg-buildflags
need readelf
scratch=$(mktemp -d)
builder=
trap 'if [ -n "$builder" ]; then kill -- -"$builder" 2> /dev/null || true; wait || true; fi; rm -rf "$scratch"' EXIT

# The builds of the steps below, each configured and built as its step
# says, in that order.
sanitize_dir=$build_dir/sanitize
threads_dir=$build_dir/sanitize-threads
build_sanitize() {
  CXX=clang++ cmake -S "$source_dir" -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORTANEX_SANITIZE=ON -DVORTANEX_FUZZ=ON -DVORTANEX_WERROR=ON > /dev/null
  cmake --build "$sanitize_dir" -j "$jobs" --target vortanex vortanex_tests io_fault fuzz_parse_args docs
}
build_sanitize_threads() {
  CXX=clang++ cmake -S "$source_dir" -B "$threads_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORTANEX_SANITIZE_THREADS=ON -DVORTANEX_WERROR=ON > /dev/null
  cmake --build "$threads_dir" -j "$jobs" --target vortanex vortanex_tests io_fault
}
# Debian's build flags with all its hardening, and a newer fortification
# level as some distributions now pass it.
deb_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# Built as Debian's packaging helpers build a CMake project.
dpkg_buildflags() {
  CFLAGS=$(deb_flags CFLAGS) && CXXFLAGS=$(deb_flags CXXFLAGS) && CPPFLAGS=$(deb_flags CPPFLAGS) &&
    LDFLAGS=$(deb_flags LDFLAGS) && export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
}
fortify_3() { export CXXFLAGS=-D_FORTIFY_SOURCE=3 && unset CFLAGS CPPFLAGS LDFLAGS; }
packager_build() { # name, build type; the flags are in the environment
  cmake -S "$source_dir" -B "$scratch/packager-$1" -DCMAKE_BUILD_TYPE="$2" -DVORTANEX_WERROR=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
  cmake --build "$scratch/packager-$1" -j "$jobs" --target vortanex vortanex_tests io_fault switches_example docs
}
build_dpkg_buildflags() { (dpkg_buildflags && packager_build dpkg-buildflags None); }
build_fortify_3() { (fortify_3 && packager_build fortify-3 Release); }

# They run in the background, one after another, while the steps before
# them run: the tests spend much of their time waiting on purpose (slow
# reads, the status line's delay, a terminal's answer), and would leave
# the processors idle.  Each build's output goes to its log, shown if it
# fails; the process group of its own lets an early exit stop them all.
background_builds() {
  local name status
  for name in "$@"; do
    status=0
    "build_${name//-/_}" > "$scratch/$name.log" 2>&1 || status=$?
    echo "$status" > "$scratch/$name.status.new" && mv "$scratch/$name.status.new" "$scratch/$name.status"
    [ "$status" = 0 ] || return "$status"
  done
}
built() { # name: waits for its build
  while [ ! -e "$scratch/$1.status" ] && kill -0 "$builder" 2> /dev/null; do sleep 1; done
  if [ "$(cat "$scratch/$1.status" 2> /dev/null)" != 0 ]; then
    cat "$scratch/$1.log"
    echo "check: the build of $1 failed" >&2
    exit 1
  fi
}
set -m
background_builds sanitize sanitize-threads dpkg-buildflags fortify-3 < /dev/null &
builder=$!
set +m

step "tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs"

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
built sanitize
ctest --test-dir "$sanitize_dir" --output-on-failure -j "$test_jobs"

step "the threaded comparison under ThreadSanitizer (clang)"
# A data race reported on standard error fails the test that met it.  The
# tests of the threads and of the engine run here, and those of one terminal
# for both streams, where the workers' pages meet the status line.
built sanitize-threads
ctest --test-dir "$threads_dir" --output-on-failure -j "$test_jobs" -R '^(threads|engine|terminal/one_terminal)'

step "fuzzing parse_args for $fuzz_seconds seconds"
corpus=$scratch/corpus
mkdir "$corpus"
cp "$source_dir"/tests/fuzz_corpus/* "$corpus"/
# New inputs go to the scratch corpus; a failing input is kept in the build
# folder.
if ! "$sanitize_dir"/tests/fuzz_parse_args -max_total_time="$fuzz_seconds" -print_final_stats=1 \
     -artifact_prefix="$build_dir"/ "$corpus" > "$scratch"/fuzz.log 2>&1; then
  tail -n 40 "$scratch"/fuzz.log
  echo "check: the fuzzer found a fault; its input is in $build_dir" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$scratch"/fuzz.log

step "built with the flags a distribution passes"
# Warnings are errors; every compiler command must carry all of the
# packager's flags, one level of fortification, and no hardening flag twice.
packager_check() { # name, fortification level; the flags are in the environment
  local dir=$scratch/packager-$1 compiled=0 command words flag pattern
  built "$1"
  while read -r command; do
    words=$(tr ' ' '\n' <<< "$command")
    # shellcheck disable=SC2086 # one word a flag
    for flag in ${CPPFLAGS:-} ${CXXFLAGS:-}; do
      grep -qxF -- "$flag" <<< "$words" || { echo "check: $1: no $flag in $command" >&2; exit 1; }
    done
    [ "$(grep -E '^-D_FORTIFY_SOURCE' <<< "$words")" = "-D_FORTIFY_SOURCE=$2" ] ||
      { echo "check: $1: not one fortification level $2 in $command" >&2; exit 1; }
    for pattern in '-fstack-protector.*' -fstack-clash-protection -Werror=format-security; do
      [ "$(grep -cxE -- "$pattern" <<< "$words")" -le 1 ] ||
        { echo "check: $1: $pattern twice in $command" >&2; exit 1; }
    done
    compiled=$((compiled + 1))
  done < <(grep '"command"' "$dir/compile_commands.json")
  [ "$compiled" -gt 20 ] || { echo "check: $1: only $compiled compiler commands" >&2; exit 1; }
  readelf -d "$dir/vortanex" | grep 'FLAGS.*BIND_NOW' > /dev/null && readelf -l "$dir/vortanex" | grep GNU_RELRO > /dev/null ||
    { echo "check: $1: the program's relocations are not read-only and bound at start" >&2; exit 1; }
  ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure > "$scratch/packager.log" 2>&1 ||
    { cat "$scratch/packager.log"; echo "check: $1: the tests failed" >&2; exit 1; }
  echo "$1: $compiled files compiled without a warning; the tests pass"
}
(dpkg_buildflags && packager_check dpkg-buildflags 2)
(fortify_3 && packager_check fortify-3 3)

# The example program with a switch table, run as its users would: Unix
# conventions for its file names, and the parser's texts for a refusal.
example_args=(-vV -n=3 -oout.txt "-t'a" "title'" f1 /tmp/f2 - -- -f3)
example_output=$'file f1\nfile /tmp/f2\nfile -\nfile -f3\nverbosity 2\ncount 3\noutput out.txt\ntitle a title'
example_refusal='switches_example: argument 2: unknown switch -x'
check_example() { # binary, how it was built
  local got
  got=$("$1" "${example_args[@]}") || { echo "check: the example built $2 failed" >&2; exit 1; }
  [ "$got" = "$example_output" ] || { printf 'check: the example built %s says\n%s\n' "$2" "$got" >&2; exit 1; }
  got=$("$1" f1 -vx 2>&1 >/dev/null) && { echo "check: the example built $2 takes -x" >&2; exit 1; }
  [ "$got" = "$example_refusal" ] || { printf 'check: the example built %s refuses -x with\n%s\n' "$2" "$got" >&2; exit 1; }
  echo "example built $2 works"
}
check_example "$build_dir"/examples/switches_example "with the project"

step "install into a temporary prefix, and run and build against what was installed"
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" > /dev/null
for file in bin/vortanex share/man/man1/vortanex.1.gz share/doc/vortanex/copyright \
            share/doc/vortanex/changelog.gz share/doc/vortanex-dev/copyright \
            share/doc/vortanex-dev/changelog.gz include/vortanex/args.h; do
  test -f "$prefix/$file" || { echo "check: $file was not installed" >&2; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name libvortanex-args.a)")
test -f "$libdir/cmake/vortanex/vortanex-config.cmake"
test -f "$libdir/pkgconfig/vortanex-args.pc"
! find "$prefix" -name parse_context.h | grep -q . || { echo "check: a private header was installed" >&2; exit 1; }
status=0
(cd "$source_dir/docs/example" && "$prefix/bin/vortanex" old.txt new.txt > "$scratch/out" 2> "$scratch/err") ||
  status=$?
printf '\nComparing : "old.txt" with "new.txt".\n\n000010 1: 66 6F 78   ;fox\n       2: 63 61 74   ;cat\n\n00002B 1: 2E   ;.\n       2: 21   ;!\n\n' > "$scratch/out.expected"
printf 'EOF (at 2D) on the 1st file "old.txt".\n\n\a' > "$scratch/err.expected"
cmp "$scratch/out" "$scratch/out.expected"
cmp "$scratch/err" "$scratch/err.expected"
test "$status" -eq 0
echo "installed program works"

# Other projects build the example at the C++ standard the header is written
# in, with warnings as errors.
header_standard=11
consumer=(-DCMAKE_CXX_STANDARD=$header_standard -DCMAKE_CXX_EXTENSIONS=OFF
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror")
cmake -S "$source_dir/tests/consumers/installed" -B "$scratch/installed" "${consumer[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/installed" -j "$jobs" > /dev/null
check_example "$scratch/installed/switches_example" "with find_package"

need pkg-config
# Found where the README says to look under a prefix of one's own.
multiarch=$("${CXX:-c++}" -print-multiarch 2>/dev/null || true)
[ "$libdir" = "$prefix/lib${multiarch:+/$multiarch}" ] ||
  { echo "check: the library went to $libdir, not where the README says" >&2; exit 1; }
# shellcheck disable=SC2046 # the flags are words
"${CXX:-c++}" -std=c++$header_standard -Wall -Wextra -Wpedantic -Werror \
  -o "$scratch/pkg-config-example" "$source_dir/examples/switches.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib${multiarch:+/$multiarch}/pkgconfig" pkg-config --cflags --libs vortanex-args)
check_example "$scratch/pkg-config-example" "with pkg-config"

# The way back: every file the install wrote goes, and the folders of ours.
cmake --build "$build_dir" --target uninstall > /dev/null
left=$(find "$prefix" -type f -o -type l -o -type d -name 'vortanex*')
[ -z "$left" ] || { printf 'check: the uninstall target left\n%s\n' "$left" >&2; exit 1; }
echo "the uninstall target takes back every file and folder of ours"

cmake -S "$source_dir/tests/consumers/subproject" -B "$scratch/subproject" "${consumer[@]}" > /dev/null
cmake --build "$scratch/subproject" -j "$jobs" > /dev/null
check_example "$scratch/subproject/switches_example" "as a subproject"
cmake --install "$scratch/subproject" --prefix "$scratch/subproject-prefix" > /dev/null
! find "$scratch/subproject-prefix" -type f 2>/dev/null | grep -q . ||
  { echo "check: the subproject installed files" >&2; exit 1; }
echo "the subproject installs nothing"
cmake -S "$source_dir/tests/consumers/subproject" -B "$scratch/subproject-program" "${consumer[@]}" \
  -DVORTANEX_PROGRAM=ON > /dev/null
cmake --build "$scratch/subproject-program" -j "$jobs" --target vortanex > /dev/null
(cd "$source_dir/docs/example" && "$scratch/subproject-program/vortanex/vortanex" old.txt old.txt 2>&1 >/dev/null) |
  grep -q identical || { echo "check: the program asked of the subproject does not run" >&2; exit 1; }
echo "the subproject builds the library alone, and the program when asked"

# A build that asks for shared libraries still installs a program that starts.
cmake -S "$source_dir" -B "$scratch/shared" -DBUILD_SHARED_LIBS=ON > /dev/null
cmake --build "$scratch/shared" -j "$jobs" --target vortanex docs > /dev/null
cmake --install "$scratch/shared" --prefix "$scratch/shared-prefix" --component program > /dev/null
(cd "$source_dir/docs/example" && "$scratch/shared-prefix/bin/vortanex" old.txt old.txt 2>&1 >/dev/null) |
  grep -q identical || { echo "check: the program built with shared libraries does not run" >&2; exit 1; }
echo "a build with BUILD_SHARED_LIBS=ON installs a program that runs"

step "Debian packages"
# The newest changelog entry is for the version being packaged.
version=$(sed -n 's/^VORTANEX_PACKAGE_VERSION:INTERNAL=//p' "$build_dir/CMakeCache.txt")
head -n 1 "$source_dir/docs/changelog" | grep -qF "vortanex ($version)" ||
  { echo "check: docs/changelog has no entry for version $version at the top" >&2; exit 1; }
need dpkg-deb
need lintian
(cd "$build_dir" && rm -f vortanex*.deb && cpack -G DEB > /dev/null)
program_package=$(ls "$build_dir"/vortanex_*.deb)
dev_package=$(ls "$build_dir"/vortanex-dev_*.deb)
for package in "$program_package" "$dev_package"; do
  dpkg-deb --field "$package" Package Version Maintainer Depends
done
dpkg-deb --field "$program_package" Depends | grep -q libc6 || { echo "check: the package depends on nothing" >&2; exit 1; }
# grep reads to the end, so that a listing cut short by its exit is no
# failure of the listing.
dpkg-deb --contents "$program_package" | grep ' ./usr/bin/vortanex$' > /dev/null
dpkg-deb --contents "$program_package" | grep ' ./usr/share/man/man1/vortanex.1.gz$' > /dev/null
dpkg-deb --contents "$dev_package" | grep ' ./usr/include/vortanex/args.h$' > /dev/null
# Errors, warnings and hardening tags fail; information and pedantic notes
# are shown.
# vortanex-mpi's package, where MPI was found, beside them; vortanex
# itself needs no MPI.
mpi_package=$(ls "$build_dir"/vortanex-mpi_*.deb 2> /dev/null || true)
if [ -n "$mpi_package" ]; then
  dpkg-deb --field "$mpi_package" Package Version Depends Recommends
  dpkg-deb --contents "$mpi_package" | grep ' ./usr/bin/vortanex-mpi$' > /dev/null
  dpkg-deb --contents "$mpi_package" | grep ' ./usr/share/man/man1/vortanex-mpi.1.gz$' > /dev/null
  ! dpkg-deb --field "$program_package" Depends | grep -qi mpi ||
    { echo "check: the vortanex package depends on MPI" >&2; exit 1; }
fi
# shellcheck disable=SC2086 # no word where there is no such package
lintian --info --display-info --tag-display-limit 0 "$program_package" "$dev_package" $mpi_package > "$scratch/lintian" 2>&1 || true
cat "$scratch/lintian"
if grep -E '^(E|W): |hardening' "$scratch/lintian" > /dev/null; then
  echo "check: lintian is not content with the packages" >&2
  exit 1
fi
echo "lintian has no error, warning or hardening tag"
# Installing for real only where the machine is CI's own to change.
if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  dpkg -i "$program_package" "$dev_package" > /dev/null
  (cd "$source_dir/docs/example" && vortanex old.txt old.txt 2>&1 >/dev/null) | grep -q identical
  man -w vortanex > /dev/null
  pkg-config --exists vortanex-args
  if [ -n "$mpi_package" ]; then
    dpkg -i "$mpi_package" > /dev/null
    (cd "$source_dir/docs/example" && mpirun --allow-run-as-root --oversubscribe -n 2 vortanex-mpi old.txt old.txt 2>&1 >/dev/null) |
      grep -q identical
    man -w vortanex-mpi > /dev/null
    dpkg -r vortanex-mpi > /dev/null
  fi
  dpkg -r vortanex-dev vortanex > /dev/null
  ! command -v vortanex > /dev/null || { echo "check: dpkg -r left the program behind" >&2; exit 1; }
  echo "packages install, run and remove cleanly"
else
  echo "package contents are right (dpkg -i and -r run only in CI, as root)"
fi

step "the packages are reproducible"
# Two builds of the same files in other folders, under other umasks, with
# other file times and time zones, and with SOURCE_DATE_EPOCH unset, must
# give the same packages byte for byte, stamped with the changelog's date.
need dpkg-parsechangelog
package_twice() { # folder, umask, file time, time zone
  local copy=$1/vortanex
  mkdir -p "$copy"
  list_files "$file_source" | tar -C "$source_dir" -cf - -T - | tar -C "$copy" -xf -
  find "$copy" -exec touch -h -d "$3" {} +
  (umask "$2" && export TZ=$4 && unset SOURCE_DATE_EPOCH &&
     cmake -S "$copy" -B "$copy/build" > /dev/null && cmake --build "$copy/build" -j "$jobs" > /dev/null &&
     cd "$copy/build" && cpack -G DEB > /dev/null)
}
package_twice "$scratch/first" 022 '2026-01-01 12:00' UTC
package_twice "$scratch/second/in/a/deeper/folder" 077 '2011-07-15 03:30' Pacific/Chatham
for package in "$scratch"/first/vortanex/build/*.deb; do
  cmp "$package" "$scratch/second/in/a/deeper/folder/vortanex/build/${package##*/}" ||
    { echo "check: ${package##*/} differs between two builds" >&2; exit 1; }
done
changelog_time=$(dpkg-parsechangelog -l "$source_dir/docs/changelog" -S Timestamp)
stamps() { # package: the times of its files, each once, in UTC
  dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -t -v --full-time | awk '{ print $4 " " $5 }' | sort -u
}
for package in "$scratch"/first/vortanex/build/*.deb; do
  [ "$(stamps "$package")" = "$(TZ=UTC date -d "@$changelog_time" '+%F %T')" ] ||
    { echo "check: ${package##*/} is not stamped with the changelog's date" >&2; exit 1; }
done
(cd "$scratch/first/vortanex/build" && SOURCE_DATE_EPOCH=1000000000 cpack -G DEB > /dev/null)
[ "$(stamps "$scratch"/first/vortanex/build/vortanex_*.deb)" = "2001-09-09 01:46:40" ] ||
  { echo "check: the packages do not follow SOURCE_DATE_EPOCH" >&2; exit 1; }
echo "$(ls "$scratch"/first/vortanex/build/*.deb | wc -l) packages built twice are the same, stamped $(TZ=UTC date -d "@$changelog_time")"
