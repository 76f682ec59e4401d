#!/usr/bin/env bash
# How the work of a picture divides between the coding thread and the slice
# workers, in instructions (callgrind, one profile per thread): per thread
# the instructions of slice coding, of the loop filter and of the rest, the
# coding thread's share of all, and the speed-up that the busiest thread
# allows over coding everything on one (all instructions over those of the
# coding thread plus the busiest worker's). Counts repeat exactly whatever
# else the machine does, so they show what serialises a picture where
# timings on a shared machine cannot. A second run cuts the counts at every
# picture's start and every slice's start, and gives per picture the
# busiest worker and the speed-up that picture allows: a picture ends with
# its slowest slice, and the rows filtered after the slices go to whichever
# worker is free (under valgrind to whichever thread runs), so the bound
# takes the longer of the busiest slice and an even share of all the
# workers' instructions: what a machine of equal processors could reach at
# most. Built natively for 32-bit Linux as
# bench/instruction_count.sh does. Run by hand; prints markdown tables.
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
# Counts cut at each picture's start (coding thread) and each slice's
# start (workers): a worker's cut holds its last slice and the tail rows and
# tiles it took after it (a worker may code the next picture's slice in the
# same task).
valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cut.out" \
  --dump-before='SWE::H264VideoEncoder::EncodeFrame*' --dump-before='SWE::H264VideoEncoder::CompressSlice*' \
  "$build/swe_host/swe_host" -i "$clip" -o "$work/cut.264" "${options[@]}" >/dev/null 2>"$work/valgrind-cut.txt"
cmp -s "$work/out.264" "$work/cut.264" || echo "thread_balance: the two runs' streams differ" >&2
for f in "$work"/cg.out-* "$work"/cut.out-* "$work"/cut.out.*-*; do
  callgrind_annotate --inclusive=yes --threshold=100 "$f" >"$f.txt" 2>/dev/null
done

python3 - "$frames" "${options[*]}" "$work" <<'PY'
import glob, re, sys
frames, options, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def count(text, pattern):
    # The largest inclusive count under the function's name, whichever file
    # callgrind names it under (a cut inside a call can move it to a header).
    found = re.findall(r"^\s*([0-9,]+) \([^)]*\)\s+\S*:SWE::H264VideoEncoder::" + pattern, text, re.M)
    return max((int(n.replace(",", "")) for n in found), default=0)
# The host's reader thread (--read-ahead) reads and loads the next pictures
# beside the coding, and its writer thread writes the stream: rows of their
# own, outside the workers, and a picture takes at least each one's share.
host_runs = {name: re.compile(r"^\s*[0-9,]+ \([^)]*\)\s+\S*:SweHost::%s::Run\(" % cls, re.M)
             for name, cls in (("reader thread", "FrameReadAhead"), ("writer thread", "StreamWriter"))}
def host_thread(text):
    return next((name for name, run in host_runs.items() if run.search(text)), None)
rows, hosts = [], {}
for path in sorted(glob.glob(work + "/cg.out-*.txt")):
    text = open(path).read()
    total = int(re.search(r"^\s*([0-9,]+) \([^)]*\)\s+PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
    coding = count(text, r"CompressSlice\(")
    filtering = count(text, r"FilterRows\(")
    row = (re.search(r"-(\d+)\.txt$", path).group(1), total, coding, filtering)
    if host_thread(text):
        hosts[row[0]] = host_thread(text)
    rows.append(row)
workers = [r for r in rows if r[0] not in hosts][1:]
main = next(r for r in rows if r[0] not in hosts)
everything = sum(r[1] for r in rows)
busiest = max((r[1] for r in workers), default=0)
m = lambda v: "%.1f" % (v / 1e6 / frames)
print("Options: %s; %d frames; millions of instructions per frame." % (options, frames))
print()
print("| thread | all | slice coding | loop filter | other |")
print("| --- | ---: | ---: | ---: | ---: |")
for name, total, coding, filtering in rows:
    label = ("coding thread" if (name, total) == main[:2] else
             hosts[name] if name in hosts else "worker %d" % (int(name) - 1))
    print("| %s | %s | %s | %s | %s |" % (label, m(total), m(coding), m(filtering), m(total - coding - filtering)))
print("| all | %s | %s | %s | %s |" % (m(everything), m(sum(r[2] for r in rows)), m(sum(r[3] for r in rows)),
                                      m(everything - sum(r[2] + r[3] for r in rows))))
print()
bound = max([main[1] + busiest] + [r[1] for r in rows if r[0] in hosts])
print("Coding thread: %.2f %% of all. Busiest worker: %s. Speed-up the threads allow: %.2fx." %
      (100.0 * main[1] / everything, m(busiest), everything / bound if busiest else 1.0))

# Per picture, from the cut run: (all, slice coding) per thread and picture.
cuts = {}
for path in glob.glob(work + "/cut.out*.txt"):
    m = re.search(r"cut\.out(?:\.(\d+))?-(\d+)\.txt$", path)
    text = open(path).read()
    if host_thread(text):
        continue
    total = re.search(r"^\s*([0-9,]+) \([^)]*\)\s+PROGRAM TOTALS", text, re.M)
    dump = int(m.group(1)) if m.group(1) else 1 << 30  # the thread's end
    cuts.setdefault(int(m.group(2)), []).append(
        (dump, int(total.group(1).replace(",", "")) if total else 0, count(text, r"CompressSlice\(")))
coding_thread = min(cuts)
starts = sorted(d for d, _, _ in cuts[coding_thread] if d != 1 << 30)  # picture k starts at starts[k-1]
per = {}
for thread, items in cuts.items():
    for dump, n, slice_ in items:
        if thread == coding_thread:
            p = len(starts) if dump == 1 << 30 else starts.index(dump)
        else:  # a worker's cut at a task's start holds the task before it
            p = sum(1 for s in starts if s < dump) - (0 if dump == 1 << 30 else 1)
        if p >= 1:
            all_, sl = per.setdefault(p, {}).get(thread, (0, 0))
            per[p][thread] = (all_ + n, sl + slice_)
workers = max(1, len(cuts) - 1)
print()
print("| picture | all | coding thread | workers' share each | busiest slice | least busy slice | speed-up the picture allows |")
print("| ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
one = lambda v: "%.1f" % (v / 1e6)
sum_all = sum_path = 0
for p in sorted(per):
    threads = per[p]
    coding = threads.get(coding_thread, (0, 0))[0]
    shared = sum(a for t, (a, _) in threads.items() if t != coding_thread) / workers
    slices = [sl for t, (_, sl) in threads.items() if t != coding_thread and sl > 0]
    total = coding + shared * workers
    path = coding + max(max(slices, default=0), shared)
    sum_all += total
    sum_path += path
    print("| %d | %s | %s | %s | %s | %s | %.2fx |" % (p, one(total), one(coding), one(shared), one(max(slices, default=0)),
                                                       one(min(slices, default=0)), total / path if path else 1.0))
print()
print("Millions of instructions per picture. Over all pictures the slices allow %.2fx on %d workers." %
      (sum_all / sum_path if sum_path else 1.0, workers))
PY
