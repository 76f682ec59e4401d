#!/usr/bin/env bash
# Where the encode time goes, by stage of the encoder: Linux perf samples the
# test host under Wine, ../shared/tools/pe-profile.py names the functions,
# and each function is counted under the stage it belongs to. Run by hand.
#   bench/stage_profile.sh [build-folder [clip.y4m [host options...]]]
# Without a clip it uses the 1080p camera pan of encode_bench.sh (made by a
# run of it with SECTIONS=ippp), coded IPPP at QP 26 as that benchmark does.
# Environment: PE_PROFILE (the profiler script, default ../shared/tools/pe-profile.py
# beside the repository's parent folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
clip=${2:-$build/bench-encode/camera-1920x1080-60.y4m}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 60 --bframes 0 --search-range 23,15 --deblock on --cpu sse3 --qp 26)
profiler=${PE_PROFILE:-$root/../shared/tools/pe-profile.py}
[ -f "$clip" ] || { echo "stage_profile: no clip $clip (run SECTIONS=ippp bench/encode_bench.sh first)"; exit 1; }
command -v perf >/dev/null || { echo "stage_profile: perf is not installed"; exit 1; }

if [ ! -s "$build/session.pids" ]; then
  "$root/tools/setup.sh" "$build" >/dev/null
  trap '"$root/tools/teardown.sh" "$build"' EXIT
fi
"$root/tools/build.sh" "$build" >/dev/null
host="$build/tools/swe_host/swe_host.exe"
work="$build/bench-profile"
mkdir -p "$work"
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

perf record -q -F 2000 -o "$work/perf.data" -- "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" \
  -o "$(winpath "$work/out.264")" --time "${options[@]}" 2>"$work/host.txt" >/dev/null
python3 "$profiler" "$work/perf.data" "$host" --top 100000 >"$work/functions.txt"

python3 - "$work/functions.txt" "$(grep -o 'encode time.*' "$work/host.txt")" "$*" <<'PY'
import re, sys
# Stages in the order of a macroblock's road; the first pattern that matches
# a function's name decides.
STAGES = [
    ("integer motion search", r"ReferenceSearch|EstimateMotionForReference|ComputeSadSplit8x8|ComputeSad16x16|"
                              r"ComputePartitionSads|ComputeSadSplit4x4|PartitionResults"),
    ("motion-vector prediction", r"PredictMotionVector|ReadNeighbour|CheckPSkipMotion|GetTopRightBlock|GetTopLeftBlock"),
    ("sub-sample refinement", r"RefineSubSampleMotion|PartitionSad|ComputeSad8x8|ComputeSad4x4"),
    ("P decision", r"PDecision|DecidePMacroblock|AnalyzeInterMB"),
    ("intra analysis", r"Intra16x16|Intra4x4|IntraChroma|DetectEdges|PredictIntra|LoadIntra4x4|AnalyzeMB|RaiseQpFor"),
    ("interpolation (refinement candidates, motion compensation)", r"InterpolateLuma|InterpolateChroma|PredictInterLuma|PredictInterChroma|LumaColumnGroup|"
                            r"LumaRowGroup|Interp"),
    ("transform, quantisation, reconstruction", r"Transform|Quant|Residual|CopyRegion|EncodeInterMB|EncodeIntra|"
                                                r"CodeLuma|CodeChroma|Dequant|CavlcStats"),
    ("entropy coding and syntax", r"Put|Cavlc|CH264pBs|Cabac|NalUnit|WriteNal|Macroblock"),
    ("deblocking", r"Deblock|Filter|ComputeBs|MotionStrength|BoundaryStrength|FilterLuma|FilterChroma"),
    ("input, borders, frame handling", r"ExpandPlaneBorder|LoadPicture|CopyPicturePlane|Resize|Y4m|memcpy|memset|"
                                       r"CopyBytes|ZeroBytes|FillBytes|Copy32"),
]
totals = {name: 0.0 for name, _ in STAGES}
other = outside = 0.0
for line in open(sys.argv[1]):
    m = re.match(r"\s*([0-9.]+)%\s+(.*)", line)
    if not m:
        continue
    share, name = float(m.group(1)), m.group(2)
    if name.startswith("(outside"):
        outside += share
        continue
    for stage, pattern in STAGES:
        if re.search(pattern, name):
            totals[stage] += share
            break
    else:
        other += share
print("Options: %s; %s." % (sys.argv[3] or "the defaults", sys.argv[2]))
print()
print("| stage | share of samples |")
print("| --- | ---: |")
for stage, _ in STAGES:
    print("| %s | %.1f %% |" % (stage, totals[stage]))
print("| other code of the host | %.1f %% |" % other)
print("| Wine, the kernel, other DLLs | %.1f %% |" % outside)
PY
