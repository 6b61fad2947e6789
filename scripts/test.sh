#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test in each,
# then prints how long each stage took and the whole run.
# Extra arguments go to ctest (e.g. -L foundation).
set -euo pipefail
case "${1:-}" in
  -h | --help)
    echo "usage: $0 [CTEST-ARGUMENT...]
  Installs what is missing (scripts/setup.sh test), builds both flavours
  (release and asan) and runs every test of each; the arguments go to
  ctest, e.g. -L foundation for one subsystem's tests. Ends with the time
  of each stage and the total (the whole run's budget: 30 minutes on two
  cores, measured as CI=true taskset -c 0,1 bash .ci/run)."
    exit 0
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
budget=$((30 * 60))

names=()
seconds=()
started=$(date +%s)
# Prints the stages run so far and the total; also when a stage fails.
report() {
  local now i total
  now=$(date +%s)
  total=$((now - started))
  echo "=== stage times ($(nproc) cores)"
  for i in "${!names[@]}"; do
    printf '%-14s %5d s  %2dm%02ds\n' "${names[$i]}" "${seconds[$i]}" \
      $((seconds[i] / 60)) $((seconds[i] % 60))
  done
  printf '%-14s %5d s  %2dm%02ds  (budget %d min on 2 cores)\n' total "$total" \
    $((total / 60)) $((total % 60)) $((budget / 60))
  if ((total > budget)) && (($(nproc) <= 2)); then
    echo "warning: over the budget of $((budget / 60)) minutes on two cores"
  fi
}
trap report EXIT

# stage NAME COMMAND...: runs the command and keeps its time; its status
# is the command's.
stage() {
  local name=$1 from rc=0
  shift
  echo "=== $name"
  from=$(date +%s)
  "$@" || rc=$?
  names+=("$name")
  seconds+=($(($(date +%s) - from)))
  return $rc
}

stage setup "$root/scripts/setup.sh" test

# No test runs a benchmark: under CI the release build leaves them out
# (every other build of the release flavour still makes them).
if [ -n "${CI:-}" ] && [ "$CI" != false ]; then
  export KEL_BENCH=OFF
fi

# The tests that keep a core busy run one per core (two "cores" slots
# each); the end-to-end ones, which mostly wait on their engines and
# real-time audio, take half that and run two at a time ("engines" slots;
# cmake/KelTest.cmake gives each test its slots): two of them beside one
# busy test on two cores. With more at once, the timing of the sanitizer
# build's engines, trainings and starters suffered.
cores=$(($(nproc) * 2))
engines=2
jobs=$(($(nproc) + engines))
resources() {
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}], "engines": [{"id": "0", "slots": %d}]}]}\n' \
    "$cores" "$engines" >"$1"
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for flavour in release asan; do
  stage "$flavour build" "$root/scripts/build.sh" "$flavour"
  resources "$root/build/$flavour/test-resources.json"
  stage "$flavour tests" ctest --test-dir "$root/build/$flavour" -j "$jobs" \
    --resource-spec-file "$root/build/$flavour/test-resources.json" \
    --output-on-failure --timeout 600 "$@" || status=1
done
exit $status
