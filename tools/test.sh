#!/usr/bin/env bash
# Set-up, build and the whole test suite under Wine; non-zero on any failure.
#   tools/test.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
mkdir -p "$build"
build=$(cd "$build" && pwd)

"$root/tools/setup.sh" "$build"
trap '"$root/tools/teardown.sh" "$build"' EXIT
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
. "$build/session.env"

"$root/tools/build.sh" "$build"
while read -r what pid; do
  kill -0 "$pid" 2>/dev/null || { echo "test: the Wine $what ($pid) is not running"; exit 1; }
done <"$build/session.pids"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure
