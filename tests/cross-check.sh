#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project for another of Debian's architectures with its cross
# compiler, runs the tests there (natively for i686, under qemu-user for
# the others) and makes its Debian packages:
#
#   tests/cross-check.sh [-E REGEX] TARGET...
#
# TARGET names a file in cmake/toolchains (i686, armhf, aarch64, s390x);
# each is built in build/cross-TARGET.  -E leaves out the tests whose names
# match REGEX, as ctest -E does.
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/..")
jobs=$(nproc)
# Under the emulator the tests wait less than they compute: two on each
# processor fill the time they do wait.
test_jobs=$((2 * jobs))
exclude=()
if [ "${1:-}" = -E ]; then
  exclude=(-E "$2")
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: tests/cross-check.sh [-E REGEX] TARGET..." >&2; exit 1; }

for target in "$@"; do
  toolchain=$source_dir/cmake/toolchains/$target.cmake
  [ -f "$toolchain" ] || { echo "cross-check: no toolchain file $toolchain" >&2; exit 1; }
done

# Each target is built while the tests of the one before it run: much of
# their time is spent waiting on purpose (slow reads, the status line's
# delay, a terminal's answer), and the processors would be idle.  What a
# build says goes to its log, shown once it is done; its process group of
# its own lets an early exit stop it.
logs=$(mktemp -d)
builder=
trap 'if [ -n "$builder" ]; then kill -- -"$builder" 2> /dev/null || true; wait || true; fi; rm -rf "$logs"' EXIT
build() { # target
  local dir=$source_dir/build/cross-$1
  cmake -S "$source_dir" -B "$dir" --toolchain "$source_dir/cmake/toolchains/$1.cmake" \
    -DVORTANEX_WERROR=ON > /dev/null
  cmake --build "$dir" -j "$jobs" > /dev/null
  cmake --build "$dir" -j "$jobs" --target vortanex_tests > /dev/null
}
start_build() { # target
  set -m
  build "$1" < /dev/null > "$logs/$1" 2>&1 &
  builder=$!
  set +m
}

targets=("$@")
start_build "${targets[0]}"
for ((i = 0; i < ${#targets[@]}; ++i)); do
  target=${targets[i]}
  dir=$source_dir/build/cross-$target
  printf '\n== %s: build\n' "$target"
  status=0
  wait "$builder" || status=$?
  builder=
  cat "$logs/$target"
  [ "$status" = 0 ] || { echo "cross-check: $target: the build failed" >&2; exit 1; }
  if [ $((i + 1)) -lt ${#targets[@]} ]; then
    start_build "${targets[i + 1]}"
  fi
  file "$dir/vortanex"

  printf '\n== %s: tests%s\n' "$target" "${exclude:+ but those matching ${exclude[1]}}"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" "${exclude[@]}"

  printf '\n== %s: Debian packages\n' "$target"
  architecture=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
  [ -n "$architecture" ] || { echo "cross-check: $target: the packages have no architecture" >&2; exit 1; }
  (cd "$dir" && rm -f vortanex*.deb && cpack -G DEB > /dev/null)
  for package in vortanex vortanex-dev; do
    deb=$dir/${package}_$(sed -n 's/^VORTANEX_PACKAGE_VERSION:INTERNAL=//p' "$dir/CMakeCache.txt")_$architecture.deb
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$architecture" ] ||
      { echo "cross-check: $target: $deb is not of $architecture" >&2; exit 1; }
    dpkg-deb --field "$deb" Package Architecture Depends
  done
  dpkg-deb --field "$dir"/vortanex_*.deb Depends | grep -q "^libc6[: ]" ||
    { echo "cross-check: $target: the program's package does not depend on the C library" >&2; exit 1; }
done
