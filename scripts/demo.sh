#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts it in the
# foreground on a demo run directory (build/demo-run), printing its port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
release="$root/build/release"
if [ ! -x "$release/bin/kelmond" ]; then
  echo "Built the libraries and tests; the kelmond program is not part of the build yet."
  exit 0
fi
demo="$root/build/demo-run"
"$release/tools/make_demo_tree" "$demo" >/dev/null
echo "Demo run tree: $demo (user \"demo\", language EnUS)"
echo "Engine messages go to $demo/kelmond_log.txt, its trace to $demo/run/engine.log."
echo "From another shell, ask it with the command-line client (requests: users, languages, query ITEM):"
echo "  $release/tools/tqcli --run $demo/run users"
exec "$release/tools/kelmond_start" "$release/bin/kelmond" "$demo/run" "$demo/engine.cfg"
