#!/usr/bin/env bash
# Everything a change must pass, run by `cmake --build build --target check`:
#   tests/check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
