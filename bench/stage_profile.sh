#!/usr/bin/env bash
# Where the encode time goes, by stage of the encoder and by processor slot:
# Linux perf samples the test host under Wine (a sample every 0.5 ms of
# processor time, on every thread), ../shared/tools/pe-profile.py names the
# functions, and each function is counted under the stage it belongs to. Run
# by hand; prints one markdown table, milliseconds of processor time per frame
# and share of the samples, a column pair per slot.
#   bench/stage_profile.sh [build-folder [clip.y4m [host options...]]]
# Without a clip it uses the 1080p camera pan of the benchmarks
# (bench/camera_clip.sh, 60 frames), coded IPPP at QP 26 as encode_bench.sh
# does.
# Environment: SLOTS (the --cpu slots, default "generic sse sse2 sse3"),
# PE_PROFILE (the profiler script, default ../shared/tools/pe-profile.py
# beside the repository's parent folder), HOST (another build's swe_host.exe
# to profile, such as a reference host of bench/slot_speed.sh, for the
# profile before a change). The function lists stay in
# <build>/bench-profile/functions-<slot>.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
clip=${2:-}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26)
slots=${SLOTS:-generic sse sse2 sse3}
profiler=${PE_PROFILE:-$root/../shared/tools/pe-profile.py}
[ -n "$clip" ] || clip=$("$root/bench/camera_clip.sh" "$build/bench-encode" 60)
[ -f "$clip" ] || { echo "stage_profile: no clip $clip"; exit 1; }
command -v perf >/dev/null || { echo "stage_profile: perf is not installed"; exit 1; }

if [ ! -s "$build/session.pids" ]; then
  "$root/tools/setup.sh" "$build" >/dev/null
  trap '"$root/tools/teardown.sh" "$build"' EXIT
fi
"$root/tools/build.sh" "$build" >/dev/null
host=${HOST:-$build/tools/swe_host/swe_host.exe}
work="$build/bench-profile"
mkdir -p "$work"
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

lists=()
for slot in $slots; do
  perf record -q -F 2000 -o "$work/perf.data" -- "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" \
    -o "$(winpath "$work/out.264")" --time "${options[@]}" --cpu "$slot" 2>"$work/host-$slot.txt" >/dev/null
  python3 "$profiler" "$work/perf.data" "$host" --top 100000 >"$work/functions-$slot.txt"
  lists+=("$slot=$work/functions-$slot.txt")
done

frames=$(sed -n 's/.*swe_host: \([0-9]*\) frames coded.*/\1/p' "$work/host-${slots%% *}.txt")
python3 - "${frames:-0}" "$*" "$root/bench" "${lists[@]}" <<'PY'
import re, sys
sys.path.insert(0, sys.argv[3])
from stages import NAMES, OTHER, OUTSIDE, STAGES, stage_of
frames = int(sys.argv[1]) or 1
runs = [a.split("=", 1) for a in sys.argv[4:]]
columns = []
for slot, path in runs:
    totals = {name: 0.0 for name in NAMES}
    samples = 0
    for line in open(path):
        m = re.match(r"(\d+) samples", line)
        if m:
            samples = int(m.group(1))
            continue
        m = re.match(r"\s*([0-9.]+)%\s+(.*)", line)
        if m:
            share, name = float(m.group(1)), m.group(2)
            totals[OUTSIDE if name.startswith("(outside") else stage_of(name)] += share
    # A sample is 0.5 ms of processor time.
    columns.append((slot, samples * 0.5 / frames, totals))
print("Options: %s; %d frames; ms of processor time per frame (share of the samples)." % (sys.argv[2] or "the defaults", frames))
print()
print("| stage | " + " | ".join(slot for slot, _, _ in columns) + " |")
print("| --- |" + " ---: |" * len(columns))
for name in NAMES:
    print("| %s | " % name + " | ".join("%.2f (%.1f %%)" % (ms * t[name] / 100, t[name]) for _, ms, t in columns) + " |")
print("| all | " + " | ".join("%.2f" % ms for _, ms, _ in columns) + " |")
PY
for slot in $slots; do
  echo "$slot: $(grep -o 'encode time.*' "$work/host-$slot.txt")"
done
