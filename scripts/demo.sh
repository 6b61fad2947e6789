#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts it in the
# foreground on a demo run directory (build/demo-run), printing its port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
release="$root/build/release"
demo="$root/build/demo-run"
"$release/tools/make_demo_tree" "$demo" >/dev/null
# The audio device and sounds-like libraries and the training program live
# in SPCH_BIN; clients' audio files in run/audio.
cp "$release/bin/audlinux.so" "$release/bin/libyqsnlk.so" "$release/bin/train" "$demo/bin/"
mkdir -p "$demo/run/audio"
echo "Demo run tree: $demo (user \"demo\", language en_US)"
echo "Engine messages and its trace go to $demo/kelmond_log.txt."
echo "From another shell, ask it with the command-line client (tqcli without arguments lists its requests):"
echo "  $release/tools/tqcli --run $demo/run users"
# Once the engine answers (its port is printed by then), the command file
# of the recognition road; the watcher gives up after 30 s.
(
  for _ in $(seq 150); do
    if "$release/tools/tqcli" --run "$demo/run" users >/dev/null 2>&1; then
      echo "The recognition road by hand (the demo WAVs recognized, a word corrected, \"bac\" added and recognized, the first recording played back):"
      echo "  $release/tools/tqcli --run $demo/run --services 0x203 - < $demo/road.tq"
      exit 0
    fi
    sleep 0.2
  done
) &
# Ctrl-C reaches the engine through the starter; this script waits for both.
trap ':' INT TERM
status=0
"$release/tools/kelmond_start" "$release/bin/kelmond" "$demo/run" "$demo/engine.cfg" || status=$?
if [ "$status" -eq 255 ]; then
  echo "That is the engine's normal stop on an interrupt."
  exit 0
fi
exit "$status"
