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
