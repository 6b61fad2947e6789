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
  and the programs the README's examples run (scripts/demo-programs lists them)
  into build/release, writes the demo run tree into build/demo-run (keeping what
  was set on the user demo) and starts the engine on it in the foreground;
  Ctrl-C stops it.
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
# The demo's targets and their programs, one pair a line; the README's
# examples run nothing else.
targets=()
programs=()
while read -r target program _; do
  case "$target" in '' | '#'*) continue ;; esac
  targets+=("$target")
  programs+=("$program")
done <"$root/scripts/demo-programs"
# What the demo's build was made from: a fingerprint of the source tree as
# it is (the commit, its changes, the untracked files), read without writing
# anything; nothing outside a git work tree.
stamp="$build/.demo-sources"
source_state() {
  git -C "$root" rev-parse -q --verify HEAD >/dev/null 2>&1 || return 0
  {
    git -C "$root" rev-parse HEAD
    git -C "$root" diff HEAD --binary
    git -C "$root" ls-files -o --exclude-standard -z | (cd "$root" && xargs -0 -r sha1sum)
  } 2>/dev/null | sha1sum | cut -d' ' -f1
}
state=$(source_state)
# Current: every program there, built by the demo from these very sources.
build_is_current() {
  local program
  [ -n "$state" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$state" ] || return 1
  for program in "${programs[@]}"; do
    [ -f "$build/$program" ] || return 1
  done
}
# A build of release in another shell (the tests', say) holds the build
# lock: a current build is used as it is rather than waited for. Otherwise
# the build runs (and does nothing when up to date).
if [ -e "$build/.build.lock" ] && ! flock -n "$build/.build.lock" true && build_is_current; then
  echo "A build of release runs in another shell; the demo's programs in build/release are up to date, and the demo uses them."
else
  echo "Building the engine and the demo's programs into build/release (the first time takes a few minutes)..."
  rm -f "$stamp"
  "$root/scripts/build.sh" release "${targets[@]}"
  [ -z "$state" ] || echo "$state" >"$stamp"
fi
exec "$root/scripts/demo_engine.sh" "$build" "$demo"
