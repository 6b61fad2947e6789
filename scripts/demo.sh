#!/usr/bin/env bash
# Installs what the demo builds with (not the test toolchain: scripts/test.sh
# adds that), builds the engine and the programs the demo and the README's
# examples run (no tests, no benchmarks) and starts the engine
# in the foreground on a demo run directory (build/demo-run), printing its
# port.
set -euo pipefail
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help) status=0 ;;
    *)
      echo "$0: unknown argument '$1'" >&2
      status=2
      ;;
  esac
  echo "usage: $0
  Installs what the demo builds with (scripts/setup.sh demo), builds the engine
  and the demo's programs into build/release, writes the demo run tree into
  build/demo-run and starts the engine on it in the foreground; Ctrl-C stops it.
  scripts/demo_engine.sh BUILD DIR does the start alone, with another build." >&"$((status == 0 ? 1 : 2))"
  exit "$status"
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
build="$root/build/release"
demo="$root/build/demo-run"
# A demo engine that runs is said at once, before any install or build.
# shellcheck source=scripts/demo_running.sh
. "$root/scripts/demo_running.sh"
if demo_running "$demo" "$build/tools/tqcli"; then
  exit 1
fi
"$root/scripts/setup.sh" demo
targets=(kelmond tqcli kelmond_start make_demo_tree audlinux yqsnlk train acoustic_fixture_command
  trace_day_code)
# A build that is up to date is used as it is, without waiting for the
# build lock a test build may hold: a dry run takes no lock and writes
# nothing.
if [ -f "$build/build.ninja" ] &&
  ninja -C "$build" -n "${targets[@]}" 2>/dev/null | grep -q '^ninja: no work to do\.$'; then
  echo "The build in build/release is up to date."
else
  echo "Building the engine and the demo's programs into build/release (the first time takes a few minutes)..."
  "$root/scripts/build.sh" release "${targets[@]}"
fi
exec "$root/scripts/demo_engine.sh" "$build" "$demo"
