#!/usr/bin/env bash
# How the work of a picture divides between the coding thread and the slice
# workers, in instructions (callgrind, one profile per thread): per thread
# the instructions of slice coding, of the loop filter and of the rest, the
# coding thread's share of all, and the speed-up that the busiest thread
# allows over coding everything on one (all instructions over those of the
# coding thread plus the busiest worker's). Counts repeat exactly whatever
# else the machine does, so they show what serialises a picture where
# timings on a shared machine cannot. Built natively for 32-bit Linux as
# bench/instruction_count.sh does. Run by hand; prints one markdown table.
#   bench/thread_balance.sh [native-build-folder [frames [host options...]]]
# Without options: the 1080p camera pan of the benchmarks, one I picture
# then P pictures at QP 26, 8 slices, the SSE3 slot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-native}" && cd "${1:-$root/build-native}" && pwd)
frames=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] ||
  options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26 --slices 8 --cpu sse3)
command -v valgrind >/dev/null || { echo "thread_balance: needs valgrind (and g++-multilib)" >&2; exit 1; }
cmake -S "$root/bench/native" -B "$build" >/dev/null
cmake --build "$build" --target swe_host -j"${JOBS:-6}" >/dev/null
work="$build/balance"
rm -rf "$work"
mkdir -p "$work"
clip=$("$root/bench/camera_clip.sh" "$build/count" "$frames")
valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.out" "$build/swe_host/swe_host" \
  -i "$clip" -o "$work/out.264" "${options[@]}" >/dev/null 2>"$work/valgrind.txt"
for f in "$work"/cg.out-*; do
  callgrind_annotate --inclusive=yes --threshold=100 "$f" >"$f.txt" 2>/dev/null
done

python3 - "$frames" "${options[*]}" "$work" <<'PY'
import glob, re, sys
frames, options, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def count(text, pattern):
    m = re.search(r"^\s*([0-9,]+) \([^)]*\)\s+\S*SliceCoding\.cpp:SWE::H264VideoEncoder::" + pattern, text, re.M)
    return int(m.group(1).replace(",", "")) if m else 0
rows = []
for path in sorted(glob.glob(work + "/cg.out-*.txt")):
    text = open(path).read()
    total = int(re.search(r"^\s*([0-9,]+) \([^)]*\)\s+PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
    coding = count(text, r"CompressSlice\(")
    filtering = count(text, r"DeblockRows\(")
    rows.append((re.search(r"-(\d+)\.txt$", path).group(1), total, coding, filtering))
main, workers = rows[0], rows[1:]
everything = sum(r[1] for r in rows)
busiest = max((r[1] for r in workers), default=0)
m = lambda v: "%.1f" % (v / 1e6 / frames)
print("Options: %s; %d frames; millions of instructions per frame." % (options, frames))
print()
print("| thread | all | slice coding | loop filter | other |")
print("| --- | ---: | ---: | ---: | ---: |")
for name, total, coding, filtering in rows:
    label = "coding thread" if (name, total) == main[:2] else "worker %d" % (int(name) - 1)
    print("| %s | %s | %s | %s | %s |" % (label, m(total), m(coding), m(filtering), m(total - coding - filtering)))
print("| all | %s | %s | %s | %s |" % (m(everything), m(sum(r[2] for r in rows)), m(sum(r[3] for r in rows)),
                                      m(everything - sum(r[2] + r[3] for r in rows))))
print()
print("Coding thread: %.2f %% of all. Busiest worker: %s. Speed-up the threads allow: %.2fx." %
      (100.0 * main[1] / everything, m(busiest), everything / (main[1] + busiest) if busiest else 1.0))
PY
