#!/usr/bin/env bash
# Processor time of this tree's native host against a reference revision's,
# in pairs that share a vCPU: on a machine whose vCPUs run at different and
# changing speeds (the host's other tenants), a single timing or two
# timings on different processors say little, but the two hosts of a pair,
# run one after the other pinned to the same vCPU, see the same speed.
# Several vCPUs take pairs side by side; the order within a pair
# alternates. Prints the median ratio (this tree / reference) of user
# processor time per vCPU and over all pairs. Run by hand.
#   bench/native_pairs.sh [native-build-folder [revision [host options...]]]
# The revision defaults to the merge base of HEAD and main; its native host
# is built once under <build>/pairs-ref/<commit>/ (bench/reference_host.sh). The clip is the
# benchmarks' 1080p camera pan (bench/camera_clip.sh), FRAMES (30) frames;
# the options default to IPPP at QP 26 in the SSE3 slot.
# Environment: PAIRS (per vCPU, default 10), CPUS (default "2 7 12"),
# FRAMES. The same host against itself gave per-vCPU medians of 0.975 to
# 1.028 at 10 pairs here: a shift smaller than that needs more pairs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-native}" && cd "${1:-$root/build-native}" && pwd)
revision=${2:-$(git -C "$root" merge-base HEAD main)}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26 --cpu sse3)
pairs=${PAIRS:-10}
cpus=${CPUS:-2 7 12}
commit=$(git -C "$root" rev-parse --verify "$revision^{commit}")

cmake -S "$root/bench/native" -B "$build" >/dev/null
cmake --build "$build" --target swe_host -j"$(nproc)" >/dev/null
# shellcheck source=bench/reference_host.sh
. "$root/bench/reference_host.sh"
reference=$(reference_host "$root" "$build/pairs-ref" "$commit" native)
clip=$("$root/bench/camera_clip.sh" "$build/count" "${FRAMES:-30}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hosts=("$reference" "$build/swe_host/swe_host")

pin() {  # <vCPU>: the pairs of one vCPU, "pair host seconds" per line
  local cpu=$1 pair first host
  for pair in $(seq "$pairs"); do
    first=$(( pair % 2 ))
    for host in $first $(( 1 - first )); do
      "$root/bench/user_time.py" "$work/time-$cpu" taskset -c "$cpu" "${hosts[$host]}" -i "$clip" \
        -o "$work/out-$cpu-$host.264" "${options[@]}"
      echo "$pair $host $(cat "$work/time-$cpu")" >>"$work/pairs-$cpu"
    done
  done
}
for cpu in $cpus; do pin "$cpu" & done
wait
cmp -s "$work/out-${cpus%% *}-0.264" "$work/out-${cpus%% *}-1.264" || echo "native_pairs: the two hosts wrote different streams"

echo "This tree against ${commit:0:12}: ${options[*]}, ${FRAMES:-30} frames, $pairs pairs per vCPU, load $(cut -d' ' -f1 /proc/loadavg)."
echo
echo "| vCPU | reference s (median) | this tree s (median) | ratio (median of pairs) | lowest | highest |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
python3 - "$work" $cpus <<'PY'
import statistics, sys
work, cpus = sys.argv[1], sys.argv[2:]
every = []
for cpu in cpus:
    times = {}
    for line in open(f"{work}/pairs-{cpu}"):
        pair, host, seconds = line.split()
        times.setdefault(pair, {})[host] = float(seconds)
    done = [t for t in times.values() if len(t) == 2 and t["0"] > 0]
    ratios = [t["1"] / t["0"] for t in done]
    every += ratios
    print(f"| {cpu} | {statistics.median(t['0'] for t in done):.3f} | {statistics.median(t['1'] for t in done):.3f} | "
          f"{statistics.median(ratios):.3f} | {min(ratios):.3f} | {max(ratios):.3f} |")
print(f"| all | | | {statistics.median(every):.3f} | {min(every):.3f} | {max(every):.3f} |")
PY
