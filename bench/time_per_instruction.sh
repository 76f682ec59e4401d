#!/usr/bin/env bash
# Where the native host runs slower per instruction than its average: one
# callgrind run counts each function's instructions, RUNS runs of the same
# host on the same clip under perf (pinned to one vCPU, a sample every
# 0.25 ms of processor time) give each function's share of the time, and
# bench/time_per_instruction.py sets one against the other. Run by hand;
# prints one markdown table.
#   bench/time_per_instruction.sh [native-build-folder [host options...]]
# The clip is the benchmarks' 1080p camera pan, FRAMES (5) frames; the
# options default to IPPP at QP 26 in the SSE3 slot. Environment: RUNS (12),
# CPU (the vCPU, default 5), ROWS (40).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-native}" && cd "${1:-$root/build-native}" && pwd)
shift $(( $# < 1 ? $# : 1 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26 --cpu sse3)
command -v perf >/dev/null || { echo "time_per_instruction: perf is not installed"; exit 1; }
command -v valgrind >/dev/null || { echo "time_per_instruction: valgrind is not installed"; exit 1; }
cmake -S "$root/bench/native" -B "$build" >/dev/null
cmake --build "$build" --target swe_host -j"$(nproc)" >/dev/null
work="$build/time-per-instruction"
mkdir -p "$work"
clip=$("$root/bench/camera_clip.sh" "$build/count" "${FRAMES:-5}")
host="$build/swe_host/swe_host"

valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$host" -i "$clip" -o "$work/out.264" \
  "${options[@]}" >/dev/null 2>"$work/valgrind.txt"
callgrind_annotate --threshold=100 --auto=no "$work/callgrind.out" >"$work/functions.txt"
runs=$(seq "${RUNS:-12}")
perf record -q -e cpu-clock -F 4000 -o "$work/perf.data" -- taskset -c "${CPU:-5}" bash -c \
  "for run in $(echo $runs); do \"\$0\" -i \"\$1\" -o \"\$2\" \"\${@:3}\" >/dev/null 2>&1; done" \
  "$host" "$clip" "$work/out.264" "${options[@]}" >/dev/null 2>&1
perf report -i "$work/perf.data" --sort symbol --stdio 2>/dev/null >"$work/perf.txt"
echo "Native host, ${options[*]}, ${FRAMES:-5} frames; perf over ${RUNS:-12} runs on vCPU ${CPU:-5}, load $(cut -d' ' -f1 /proc/loadavg)."
echo
python3 "$root/bench/time_per_instruction.py" "$work/perf.txt" "$work/functions.txt" "${ROWS:-40}" "$host"
