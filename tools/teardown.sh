#!/usr/bin/env bash
# Ends what setup.sh started for a build folder: every Wine process of its
# prefix (with the persistent wineserver), then the virtual display.
#   tools/teardown.sh [build-folder]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || exit 0
pids="$build/session.pids"
export WINEPREFIX="$build/wineprefix"
# Programs run through wine-run.sh hold this lock shared: wait until those of
# the prefix have ended, and keep new ones waiting until the session is gone
# (the lock goes with this script's exit).
if command -v flock >/dev/null 2>&1; then
  exec 9>>"$WINEPREFIX.lock"
  flock -x -w 120 9 || echo "teardown: programs still run in $WINEPREFIX after 120 s; ending them" >&2
fi
# wineserver -k ends the prefix's processes cleanly while the server still runs.
[ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
# Any Wine process of the prefix that is still there (services left by a
# crash). Only Wine's own programs: a shell or a lock waiting to start one
# carries the prefix in its environment too.
for pid in $(pgrep -f 'wine|\.exe' 2>/dev/null); do
  case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in /usr/lib/wine/* | */bin/wine*) ;; *) continue ;; esac
  { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && kill -9 "$pid" 2>/dev/null
done
if [ -f "$pids" ]; then
  while read -r _ pid; do kill "$pid" 2>/dev/null; done <"$pids"
  rm -f "$pids" "$build/session.env"
fi
exit 0
