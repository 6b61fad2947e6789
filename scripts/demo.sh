#!/usr/bin/env bash
# Installs what the demo builds with (not the test toolchain: scripts/test.sh
# adds that), builds the engine and the programs the demo and the README's
# examples run (no tests, no benchmarks) and starts the engine
# in the foreground on a demo run directory (build/demo-run), printing its
# port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
"$root/scripts/setup.sh" demo
echo "Building the engine and the demo's programs into build/release (the first time takes a few minutes)..."
"$root/scripts/build.sh" release kelmond tqcli kelmond_start make_demo_tree audlinux yqsnlk train \
  acoustic_fixture_command trace_day_code
exec "$root/scripts/demo_engine.sh" "$root/build/release" "$root/build/demo-run"
