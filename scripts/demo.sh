#!/usr/bin/env bash
# Installs what is missing, builds the engine and starts it on a demo run
# directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
if [ ! -x "$root/build/release/bin/kelmond" ]; then
  echo "Built the libraries and tests; the kelmond program is not part of the build yet."
  exit 0
fi
