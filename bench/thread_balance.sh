#!/usr/bin/env bash
# How the work of a picture divides between the coding thread, the slices
# and the loop filter, in instructions (callgrind, one profile per thread,
# cut at every picture's start, every slice's start and every filter run's
# start), and the speed-up the slices' own work allows over coding
# everything on one processor. Counts repeat exactly whatever else the
# machine does, so they show what serialises a picture where timings on a
# shared machine cannot. The workers take a picture's slices in turn, and
# under valgrind, which runs one thread at a time, whichever worker runs
# takes most of them: counts per worker say nothing of a machine of equal
# processors, so the bound is made from the slices. A picture ends with its
# slowest slice, and the rows filtered after the slices go to whichever
# worker is free, so per picture the bound is the coding thread's work plus
# the longer of the busiest slice and an even share of all the workers'
# work; the host's reader and writer threads (--read-ahead) run beside the
# pictures and bound the whole clip by their own work. Built natively for
# 32-bit Linux as bench/instruction_count.sh does. Run by hand; prints
# markdown tables.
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
# A thread's profile is cut where it starts a picture (the coding thread),
# a slice or a filter run (any thread): each part then holds one of them,
# and the picture whose start came last before the part's start.
valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cut.out" \
  --dump-before='SWE::H264VideoEncoder::EncodeFrame*' --dump-before='SWE::H264VideoEncoder::CompressSlice*' \
  --dump-before='SWE::H264VideoEncoder::FilterRows*' \
  "$build/swe_host/swe_host" -i "$clip" -o "$work/cut.264" "${options[@]}" >/dev/null 2>"$work/valgrind-cut.txt"
for f in "$work"/cut.out-* "$work"/cut.out.*-*; do
  case "$f" in *.txt) continue ;; esac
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
# beside the coding, and its writer thread writes the stream.
host_runs = {name: re.compile(r"^\s*[0-9,]+ \([^)]*\)\s+\S*:SweHost::%s::Run\(" % cls, re.M)
             for name, cls in (("reader thread", "FrameReadAhead"), ("writer thread", "StreamWriter"))}
# Per thread its parts in order: (dump number, what starts at the dump, the
# part's instructions, its slice coding, its loop filter). The thread's
# last part has no dump number; its first part starts with the thread.
END = 1 << 30
threads, hosts = {}, {}
for path in glob.glob(work + "/cut.out*.txt"):
    m = re.search(r"cut\.out(?:\.(\d+))?-(\d+)\.txt$", path)
    text = open(path).read()
    raw = open(path[:-4]).read(4096)
    trigger = re.search(r"^desc: Trigger: --dump-before=SWE::H264VideoEncoder::(\w+)", raw, re.M)
    total = re.search(r"^\s*([0-9,]+) \([^)]*\)\s+PROGRAM TOTALS", text, re.M)
    thread = int(m.group(2))
    for name, run in host_runs.items():
        if run.search(text):
            hosts[thread] = name
    threads.setdefault(thread, []).append(
        (int(m.group(1)) if m.group(1) else END, trigger.group(1) if trigger else "",
         int(total.group(1).replace(",", "")) if total else 0,
         count(text, r"CompressSlice\("), count(text, r"FilterRows\(")))
coding_thread = min(threads)
starts = sorted(d for t in threads.values() for d, what, _, _, _ in t if what == "EncodeFrame")
workers = [t for t in threads if t != coding_thread and t not in hosts]
# part -> (thread, picture, instructions, slice coding, loop filter), a part
# belonging to the picture whose start came last before the part's start.
parts = []
for thread, items in threads.items():
    items.sort()
    begin = 0
    for dump, what, n, slice_, filter_ in items:
        parts.append((thread, sum(1 for s in starts if s <= begin), begin, n, slice_, filter_))
        begin = dump
everything = sum(p[3] for p in parts)
in_host = {name: sum(p[3] for p in parts if p[0] == t) for t, name in hosts.items()}
coding_all = sum(p[3] for p in parts if p[0] == coding_thread)
slice_all = sum(p[4] for p in parts if p[0] in workers)
filter_all = sum(p[5] for p in parts if p[0] in workers)
worker_all = sum(p[3] for p in parts if p[0] in workers)
m = lambda v: "%.1f" % (v / 1e6 / frames)
print("Options: %s; %d frames; millions of instructions per frame." % (options, frames))
print()
print("| work | instructions |")
print("| --- | ---: |")
print("| coding thread | %s |" % m(coding_all))
for name in sorted(in_host):
    print("| %s | %s |" % (name, m(in_host[name])))
print("| slice coding (workers) | %s |" % m(slice_all))
print("| loop filter (workers) | %s |" % m(filter_all))
print("| other (workers) | %s |" % m(worker_all - slice_all - filter_all))
print("| all | %s |" % m(everything))

# Per picture: the coding thread's work, the workers' work shared evenly,
# and its slices (a slice's part holds that slice alone: its worker's next
# slice or filter run starts a part of its own).
one = lambda v: "%.1f" % (v / 1e6)
shares = max(1, len(workers))
by_index = {}
sum_all = sum_path = 0
print()
print("| picture | all | coding thread | workers' share each | slices | busiest slice | least busy slice | speed-up the picture allows |")
print("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
for p in range(1, len(starts) + 1):
    mine = [q for q in parts if q[1] == p]
    coding = sum(q[3] for q in mine if q[0] == coding_thread)
    shared = sum(q[3] for q in mine if q[0] in workers) / shares
    # In address order: the workers take the slices from the top.
    slices = [q[4] for q in sorted(mine, key=lambda q: q[2]) if q[0] in workers and q[4] > 0]
    for k, n in enumerate(slices):
        by_index.setdefault(k, []).append(n)
    total = coding + shared * shares
    path = coding + max(max(slices, default=0), shared)
    sum_all += total
    sum_path += path
    print("| %d | %s | %s | %s | %d | %s | %s | %.2fx |" % (p, one(total), one(coding), one(shared), len(slices),
                                                           one(max(slices, default=0)), one(min(slices, default=0)),
                                                           total / path if path else 1.0))
print()
print("Millions of instructions per picture. Mean instructions of the k-th slice of a picture, in millions: %s." %
      ", ".join("%d: %.1f" % (k, sum(v) / len(v) / 1e6) for k, v in sorted(by_index.items())))
# The host's threads run beside the pictures: each bounds the clip alone.
bound = max([sum_path] + list(in_host.values()))
alone = sum_all + sum(in_host.values())
print()
print("Speed-up the slices allow over all pictures: %.2fx on %d workers%s." %
      (alone / bound if bound else 1.0, len(workers),
       "" if bound == sum_path else " (bound by the %s)" % max(in_host, key=in_host.get)))
PY
