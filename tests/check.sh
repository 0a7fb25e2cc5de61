#!/usr/bin/env bash
# Everything a change must pass, run by `cmake --build build --target check`:
#
#   tests/check.sh SOURCE_DIR BUILD_DIR
#
# FUZZ_SECONDS (default 60) bounds the fuzzer's run.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n== %s\n' "$*"; }
need() { command -v "$1" >/dev/null || { echo "check: $1 is not installed" >&2; exit 1; }; }

step "formatting"
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$clang_format" ] || { echo "check: clang-format is not installed" >&2; exit 1; }
cd "$source_dir"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  sources=$(git ls-files '*.cpp' '*.h')
else
  sources=$(find args compare tests bench -name '*.cpp' -o -name '*.h')
fi
# shellcheck disable=SC2086 # one word a file
"$clang_format" --dry-run --Werror $sources
echo "$(echo "$sources" | wc -w) files formatted as .clang-format says"
cd - > /dev/null

step "tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
need clang++
sanitize_dir=$build_dir/sanitize
CXX=clang++ cmake -S "$source_dir" -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORTANEX_SANITIZE=ON -DVORTANEX_FUZZ=ON -DVORTANEX_WERROR=ON > /dev/null
cmake --build "$sanitize_dir" -j "$jobs"
ctest --test-dir "$sanitize_dir" --output-on-failure -j "$jobs"

step "fuzzing parse_args for $fuzz_seconds seconds"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$source_dir"/tests/fuzz_corpus/* "$corpus"/
# New inputs go to the scratch corpus; a failing input is kept in the build
# folder.
if ! "$sanitize_dir"/tests/fuzz_parse_args -max_total_time="$fuzz_seconds" -print_final_stats=1 \
     -artifact_prefix="$build_dir"/ "$corpus" > "$corpus"/fuzz.log 2>&1; then
  tail -n 40 "$corpus"/fuzz.log
  echo "check: the fuzzer found a fault; its input is in $build_dir" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$corpus"/fuzz.log

step "install into a temporary prefix, and run what was installed"
prefix=$(mktemp -d)
trap 'rm -rf "$corpus" "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" > /dev/null
test -f "$prefix/share/man/man1/vortanex.1" || { echo "check: no manual page installed" >&2; exit 1; }
status=0
(cd "$source_dir/docs/example" && "$prefix/bin/vortanex" old.txt new.txt > "$prefix/out" 2> "$prefix/err") ||
  status=$?
printf '\nComparing : "old.txt" with "new.txt".\n\n000010 1: 66 6F 78   ;fox\n       2: 63 61 74   ;cat\n\n00002B 1: 2E   ;.\n       2: 21   ;!\n\n' > "$prefix/out.expected"
printf 'EOF (at 2D) on the 1st file "old.txt".\n\n\a' > "$prefix/err.expected"
cmp "$prefix/out" "$prefix/out.expected"
cmp "$prefix/err" "$prefix/err.expected"
test "$status" -eq 0
echo "installed program and manual page work"

step "Debian package"
need dpkg-deb
(cd "$build_dir" && cpack -G DEB > /dev/null)
package=$(ls -t "$build_dir"/vortanex_*.deb | head -n 1)
dpkg-deb --field "$package" Package Version Depends
dpkg-deb --field "$package" Depends | grep -q libc6 || { echo "check: the package depends on nothing" >&2; exit 1; }
dpkg-deb --contents "$package" | grep -q ' ./usr/bin/vortanex$'
dpkg-deb --contents "$package" | grep -q ' ./usr/share/man/man1/vortanex.1$'
# Installing for real only where the machine is CI's own to change.
if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  dpkg -i "$package" > /dev/null
  (cd "$source_dir/docs/example" && vortanex old.txt old.txt 2>&1 >/dev/null) | grep -q identical
  man -w vortanex > /dev/null
  dpkg -r vortanex > /dev/null
  ! command -v vortanex > /dev/null || { echo "check: dpkg -r left the program behind" >&2; exit 1; }
  echo "package installs, runs and removes cleanly"
else
  echo "package contents are right (dpkg -i and -r run only in CI, as root)"
fi
