#!/usr/bin/env bash
# Configures and builds one flavour: "release" (g++, -O2 with line tables) or
# "asan" (clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets).
# Targets after the flavour build only those (and what they need).
# KEL_BENCH=OFF in the environment leaves the release flavour's benchmarks
# out (the test run under CI, which runs none of them).
# Usage: build.sh [release|asan] [TARGET...]
set -euo pipefail
usage="usage: $0 [release|asan] [TARGET...]
  Builds one flavour into build/<flavour>: release (g++, -O2) or asan (clang
  with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets);
  only the TARGETs named when given (ninja -C build/<flavour> -t targets
  lists them). One build of a flavour runs at a time; a second one waits.
  cmake configures a tree the first time and when these options change (ninja
  runs it again when a CMakeLists.txt changed), so a build beside a ctest of
  the same tree leaves its test lists alone.
  KEL_BENCH=OFF in the environment leaves the benchmarks out."
case "${1:-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
dir="$root/build/$flavour"

case "$flavour" in
  release | asan) ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac

# One build of a flavour at a time (the demo's and the tests' may be
# started together): a second one waits. The lock goes with this script.
mkdir -p "$dir"
exec 9>"$dir/.build.lock"
if ! flock -n 9; then
  echo "Another build of $flavour is running in $dir; waiting for it to finish..." >&2
  flock 9
fi

case "$flavour" in
  release)
    # Line tables only (-g1): backtraces keep their lines, the build stays short.
    configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
      -DKEL_BENCH="${KEL_BENCH:-ON}")
    ;;
  asan)
    # Line tables only here too: sanitizer reports keep their file and line,
    # and full debug info would cost a seventh of the build. -O1: with the
    # engine at -O0 the sanitizer test stage took a third longer than the
    # one to two minutes -O1 adds to this build (test bodies stay at -O0,
    # cmake/KelTest.cmake).
    configure=(-DCMAKE_BUILD_TYPE=Debug
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      -DKEL_SANITIZE=ON -DKEL_FUZZ=ON -DKEL_BENCH=OFF -DKEL_TEST_SHARDS=4)
    ;;
esac
# cmake runs only for a tree not configured yet or configured otherwise:
# it rewrites the test lists under tests/, which a ctest of this flavour in
# another shell may be reading. Ninja runs it again by itself when a
# CMakeLists.txt changed.
given="$dir/.configure-arguments"
wanted=$(printf '%s\n' "$root" "${configure[@]}")
if [ ! -f "$dir/build.ninja" ] || [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$given" 2>/dev/null)" != "$wanted" ]; then
  rm -f "$given"
  cmake -S "$root" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
  printf '%s\n' "$wanted" >"$given"
fi
ninja -C "$dir" "$@"
