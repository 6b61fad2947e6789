#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test in each.
# Extra arguments go to ctest (e.g. -L foundation).
set -euo pipefail
case "${1:-}" in
  -h | --help)
    echo "usage: $0 [CTEST-ARGUMENT...]
  Installs what is missing (scripts/setup.sh test), builds both flavours
  (release and asan) and runs every test of each; the arguments go to
  ctest, e.g. -L foundation for one subsystem's tests."
    exit 0
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

jobs=$(nproc)
status=0
for flavour in release asan; do
  echo "=== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir "$root/build/$flavour" -j "$jobs" --output-on-failure --timeout 600 "$@" ||
    status=1
done
exit $status
