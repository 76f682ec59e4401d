#!/usr/bin/env bash
# A teardown of a build folder's Wine session waits for the programs that run
# in its prefix, and a program started during a teardown waits for it: with a
# stand-in for wine that runs for a moment, in a prefix of its own (no real
# Wine process is involved).
#   check_session_lock.sh <wine-run.sh> <teardown.sh>
set -u
wine_run=$1
teardown=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
cat >"$work/bin/wine" <<'EOF'
#!/bin/sh
touch "$MARK.started"
sleep 2
touch "$MARK.ended"
EOF
chmod +x "$work/bin/wine"
export PATH="$work/bin:$PATH" WINEPREFIX="$work/build/wineprefix" MARK="$work/run"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
wait_for() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }

# 1. The teardown comes while the program runs: it waits for its end.
"$wine_run" program.exe &
run=$!
wait_for "$MARK.started" || fail "the stand-in program did not start"
"$teardown" "$work/build"
[ -e "$MARK.ended" ] || fail "the teardown did not wait for the program that ran in its prefix"
wait "$run" || fail "the program run beside the teardown failed (status $?)"

# 2. A program started while a teardown holds the session waits for it.
rm -f "$MARK.started" "$MARK.ended"
flock -x "$WINEPREFIX.lock" sleep 1.5 &
holder=$!
sleep 0.3
"$wine_run" program.exe &
run=$!
sleep 0.6
[ -e "$MARK.started" ] && fail "a program started while the session was being ended did not wait"
wait "$holder"
wait "$run" || fail "the program that waited for the teardown failed (status $?)"
[ -e "$MARK.ended" ] || fail "the program that waited for the teardown did not run"

[ "$failures" -eq 0 ] && echo "session lock: both cases passed"
exit $((failures > 0))
