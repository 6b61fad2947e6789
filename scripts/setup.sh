#!/usr/bin/env bash
# Installs the Debian packages one use of the project needs, when missing.
# Usage: setup.sh [demo|test|PACKAGE...]
#   demo   what the engine, the client and the demo's programs build with
#   test   (the default) that, and the test toolchain: clang and its sanitizer
#          runtime, GoogleTest, Google Benchmark, espeak-ng and sox
#   PACKAGE...  just those packages
set -euo pipefail
usage="usage: $0 [demo|test|PACKAGE...]
  Installs the Debian packages one use of the project needs, when missing:
  demo  what the engine, the client and the demo's programs build with
  test  (the default) that, and the test toolchain (clang, GoogleTest,
        Google Benchmark, espeak-ng, sox)
  PACKAGE...  just those packages"

demo=(
  cmake ninja-build g++ lld
  libopenblas-dev liblapack-dev
  libasound2-dev
)
test=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  espeak-ng sox
)

case "${1:-test}" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${demo[@]}" "${test[@]}") ;;
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  -*)
    echo "$usage" >&2
    exit 2
    ;;
  *) packages=("$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Installs run one at a time (the demo's and the tests' may be started
# together): a second one waits, then installs only what is still missing.
if ((${#missing[@]})); then
  exec 9<"${BASH_SOURCE[0]}"
  if ! flock -n 9; then
    echo "Another setup is installing packages; waiting for it to finish..." >&2
    flock 9
  fi
  still=()
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || still+=("$p")
  done
  missing=("${still[@]+"${still[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
