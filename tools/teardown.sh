#!/usr/bin/env bash
# Ends what setup.sh started for a build folder: every Wine process of its
# prefix (with the persistent wineserver), then the virtual display.
#   tools/teardown.sh [build-folder]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || exit 0
pids="$build/session.pids"
export WINEPREFIX="$build/wineprefix"
# wineserver -k ends the prefix's processes cleanly while the server still runs.
[ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
# Anything of the prefix that is still there (services left by a crash).
for pid in $(pgrep -f 'wine|\.exe' 2>/dev/null); do
  { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && kill -9 "$pid" 2>/dev/null
done
if [ -f "$pids" ]; then
  while read -r _ pid; do kill "$pid" 2>/dev/null; done <"$pids"
  rm -f "$pids" "$build/session.env"
fi
exit 0
