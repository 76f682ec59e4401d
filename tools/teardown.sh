#!/usr/bin/env bash
# Ends the wineserver and desktop that setup.sh started for a build folder.
#   tools/teardown.sh [build-folder]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pids="$build/session.pids"
if [ -f "$pids" ]; then
  while read -r _ pid; do kill "$pid" 2>/dev/null || true; done <"$pids"
  rm -f "$pids" "$build/session.env"
fi
WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true
exit 0
