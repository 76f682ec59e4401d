#!/usr/bin/env bash
# Instructions the encoder executes, by stage and by processor slot: the
# encoder and its test host built for 32-bit Linux (bench/native: the same
# sources, per-file instruction sets and compiler release as the product)
# and counted by valgrind's callgrind. The counts repeat exactly from run to
# run whatever else the machine does, so they measure a change to the hot
# paths where timings on a shared machine cannot; bench/stage_profile.sh
# shows the time under Wine beside them. Run by hand; prints one markdown
# table of millions of instructions per frame (share), a column per slot.
#   bench/instruction_count.sh [native-build-folder [frames [host options...]]]
# Without options: the 1080p camera pan of the benchmarks, one I picture
# then P pictures at QP 26 with the benchmark's search settings. Needs
# g++-multilib and valgrind (installed when missing).
# Environment: SLOTS (default "generic sse sse2 sse3"). Per-function counts
# stay in <native-build-folder>/count/functions-<slot>.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-native}" && cd "${1:-$root/build-native}" && pwd)
frames=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --qp 26)
slots=${SLOTS:-generic sse sse2 sse3}

missing=()
command -v valgrind >/dev/null || missing+=(valgrind)
dpkg-query -W -f='${Status}' g++-multilib 2>/dev/null | grep -q 'install ok installed' || missing+=(g++-multilib)
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake -S "$root/bench/native" -B "$build" >/dev/null
cmake --build "$build" --target swe_host -j"$(nproc)" >/dev/null
work="$build/count"
mkdir -p "$work"
clip=$("$root/bench/camera_clip.sh" "$work" "$frames")

lists=()
for slot in $slots; do
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-$slot.out" "$build/swe_host/swe_host" -i "$clip" \
    -o "$work/out-$slot.264" "${options[@]}" --cpu "$slot" >/dev/null 2>"$work/valgrind-$slot.txt"
  callgrind_annotate --threshold=100 --auto=no "$work/callgrind-$slot.out" >"$work/functions-$slot.txt"
  lists+=("$slot=$work/functions-$slot.txt")
done
for slot in $slots; do
  cmp -s "$work/out-${slots%% *}.264" "$work/out-$slot.264" || echo "instruction_count: the $slot stream differs"
done

python3 - "$frames" "$*" "$root/bench" "${lists[@]}" <<'PY'
import re, sys
sys.path.insert(0, sys.argv[3])
from stages import NAMES, OUTSIDE, stage_of
frames = int(sys.argv[1])
columns = []
for slot, path in (a.split("=", 1) for a in sys.argv[4:]):
    totals = {name: 0 for name in NAMES}
    for line in open(path):
        m = re.match(r"\s*([0-9,]+) \(\s*[0-9.]+%\)\s+(.*)", line)
        if not m or "PROGRAM TOTALS" in m.group(2):
            continue
        count, where = int(m.group(1).replace(",", "")), m.group(2)
        function = where.split(":", 1)[1] if ":" in where else where
        # The image is a path; a "[clone .isra.0]" at the end is part of the name.
        image = re.search(r"\[(/[^\]]*)\]$", where)
        in_host = image is None or image.group(1).endswith("/swe_host")
        totals[stage_of(function) if in_host else OUTSIDE] += count
    columns.append((slot, sum(totals.values()), totals))
print("Options: %s; %d frames; millions of instructions per frame (share)." % (sys.argv[2] or "the defaults", frames))
print()
print("| stage | " + " | ".join(slot for slot, _, _ in columns) + " |")
print("| --- |" + " ---: |" * len(columns))
for name in NAMES:
    label = "the C runtime and system libraries" if name == OUTSIDE else name
    print("| %s | " % label + " | ".join("%.1f (%.1f %%)" % (t[name] / 1e6 / frames, 100.0 * t[name] / all_)
                                         for _, all_, t in columns) + " |")
print("| all | " + " | ".join("%.1f" % (all_ / 1e6 / frames) for _, all_, _ in columns) + " |")
PY
