# shellcheck shell=bash
# Sourced by demo.sh and demo_engine.sh: whether a demo engine runs on a
# demo tree, said on standard error.

# The demo engine on DEMO runs, or is starting in another shell (which
# holds DEMO/.demo.lock).
demo_says_running() {
  local demo=$1 pid
  pid=$(cat "$demo/engine.pid" 2>/dev/null || true)
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    echo "The demo engine on $demo runs as pid $pid: stop it with Ctrl-C in the shell that started it, or with kill $pid." >&2
  else
    echo "The demo engine on $demo is starting in another shell; wait for it, or stop it there (Ctrl-C)." >&2
  fi
}

# demo_answers DEMO TQCLI: true, said, when an engine started some other
# way answers its clients on DEMO/run (tqcli's status 0 or 1: an engine
# replied; 3: none did). False without a built tqcli.
demo_answers() {
  local demo=$1 tqcli=$2 answer=0
  [ -x "$tqcli" ] || return 1
  "$tqcli" --run "$demo/run" users >/dev/null 2>&1 || answer=$?
  if [ "$answer" -eq 0 ] || [ "$answer" -eq 1 ]; then
    echo "An engine already answers on $demo/run; stop it (Ctrl-C in its shell) before starting another." >&2
    return 0
  fi
  return 1
}

# demo_running DEMO TQCLI: true, said, when another shell's demo holds the
# tree's lock or an engine answers there. Keeps no lock.
demo_running() {
  local demo=$1 tqcli=$2
  if [ -e "$demo/.demo.lock" ] && ! flock -n "$demo/.demo.lock" true; then
    demo_says_running "$demo"
    return 0
  fi
  demo_answers "$demo" "$tqcli"
}
