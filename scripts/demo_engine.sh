#!/usr/bin/env bash
# Writes the demo run tree into DEMO, installs the programs the engine loads
# from it and starts the engine of BUILD (a build/<flavour> directory) on it
# in the foreground, printing its port. Refuses while an engine answers on
# that tree: a second engine would take its run directory over.
# Usage: demo_engine.sh BUILD DEMO
set -euo pipefail
usage="usage: $0 BUILD DEMO
  Writes the demo run tree into DEMO and starts the engine of BUILD (a build
  directory such as build/release or build/asan) on it in the foreground,
  printing its port; Ctrl-C stops it."
case "${1:-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
esac
if [ $# -ne 2 ]; then
  echo "$usage" >&2
  exit 2
fi
build=$1
demo=$2
tqcli="$build/tools/tqcli"

# What the demo runs of BUILD; a build not made (or made without these
# targets) is said as such before anything is written.
missing=()
for program in tools/tqcli tools/make_demo_tree tools/kelmond_start bin/kelmond bin/audlinux.so \
  bin/libyqsnlk.so bin/train; do
  [ -f "$build/$program" ] || missing+=("$program")
done
if ((${#missing[@]})); then
  flavour=$(basename "$build")
  echo "The build $build is missing what the demo runs (${missing[*]}); build it first:" >&2
  echo "  scripts/build.sh $flavour kelmond tqcli kelmond_start make_demo_tree audlinux yqsnlk train" >&2
  exit 1
fi

# A second start from another shell waits for nothing: the first holds this
# lock while it starts and runs (the engine inherits it).
mkdir -p "$demo"
exec 9>"$demo/.demo.lock"
# The starter keeps the engine's pid here while it waits for the engine.
pid_file="$demo/engine.pid"
# shellcheck source=scripts/demo_running.sh
. "$(dirname "$0")/demo_running.sh"
if ! flock -n 9; then
  demo_says_running "$demo"
  exit 1
fi
if demo_answers "$demo" "$tqcli"; then
  exit 1
fi

"$build/tools/make_demo_tree" "$demo" >/dev/null
# The engine empties its trace stream at each start: the last run's is kept
# as engine.log.1 (one run back, no more), so the reason for a refusal
# outlives a restart.
if [ -s "$demo/run/engine.log" ]; then
  mv -f "$demo/run/engine.log" "$demo/run/engine.log.1"
fi
# The audio device and sounds-like libraries and the training program live
# in SPCH_BIN; clients' audio files in run/audio. Each is copied under a new
# name and renamed into place: a file an engine has mapped is never written.
for file in audlinux.so libyqsnlk.so train; do
  cp "$build/bin/$file" "$demo/bin/.$file.new"
  mv -f "$demo/bin/.$file.new" "$demo/bin/$file"
done
mkdir -p "$demo/run/audio"
echo "Demo run tree: $demo (user \"demo\", language en_US)"
echo "The message log is $demo/kelmond_log.txt; why a request was refused is in the trace stream, $demo/run/engine.log (the last run's: engine.log.1)."
echo "From another shell, ask it with the command-line client (tqcli --help lists its requests):"
echo "  $tqcli --run $demo/run users"
# Once the engine answers (its port is printed by then), the command file
# of the recognition road; the watcher gives up after 30 s.
(
  exec 9>&-
  for _ in $(seq 150); do
    if "$tqcli" --run "$demo/run" users >/dev/null 2>&1; then
      echo "The recognition road by hand (the demo WAVs recognized, a word corrected, \"bac\" added and recognized, the first recording played back):"
      echo "  $tqcli --run $demo/run --services 0x203 - < $demo/road.tq"
      exit 0
    fi
    sleep 0.2
  done
) &
watcher=$!
# Ctrl-C reaches the engine through the starter; this script waits for both.
# A closed terminal stops the engine through the starter as well.
trap ':' INT TERM
status=0
"$build/tools/kelmond_start" --pid-file "$pid_file" "$build/bin/kelmond" "$demo/run" "$demo/engine.cfg" ||
  status=$?
# An engine that never answered leaves the watcher nothing to wait for.
kill "$watcher" 2>/dev/null || true
if [ "$status" -eq 1 ]; then
  echo "The demo engine did not start; the lines above say why." >&2
  exit 1
fi
if [ "$status" -eq 255 ]; then
  echo "That is the engine's normal stop on an interrupt."
  exit 0
fi
exit "$status"
