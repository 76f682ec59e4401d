#!/bin/sh
# Live settings reach a running stream: after put_QualityFactor every slice
# of the P pictures it reaches carries the new QP, the pictures before keep
# theirs (I pictures have a QP of their own, which the change leaves alone),
# and the frame after SetNextFrameAsKey is a key frame (a sync point) in a
# group of pictures that has no other. ffmpeg's header trace reads the QPs.
#   check_live_setters.sh <wine runner> <WriteLiveSetterStream.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
fail() { echo "check_live_setters: $*" >&2; exit 1; }
wine_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
"$run" "$writer" "$(wine_path "$work/live.264")" "$(wine_path "$work/live.txt")" || fail "the writer failed"
ffmpeg -hide_banner -v trace -f h264 -i "$work/live.264" -c copy -bsf:v trace_headers -f null - 2>&1 |
  grep -E 'trace_headers.*(pic_init_qp_minus26|first_mb_in_slice|slice_qp_delta)' >"$work/trace.txt" ||
  fail "no slice headers in the trace"
ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 "$work/live.264" | tr -d '\r' | paste -sd' ' >"$work/keys.txt"
python3 - "$work/trace.txt" "$work/live.txt" "$work/keys.txt" <<'PY'
import re, sys
trace, expect, keys = (open(p).read() for p in sys.argv[1:])
init, picture, qps = 0, -1, {}
for line in trace.splitlines():
    value = int(line.rsplit('=', 1)[1])
    if 'pic_init_qp_minus26' in line: init = value
    elif 'first_mb_in_slice' in line:
        if value == 0: picture += 1
    elif 'slice_qp_delta' in line: qps.setdefault(picture, set()).add(26 + init + value)
e = dict((l.split()[0], l.split()[1:]) for l in expect.splitlines())
start, quality, key = int(e['quality_from'][0]), int(e['quality_from'][1]), int(e['key_frame'][0])
sync = [int(x) for x in e['sync']]
key_frames = [int(x) for x in keys.split()]
errors = []
if len(qps) != len(sync): errors.append('%d pictures in the trace, %d samples' % (len(qps), len(sync)))
for p, q in sorted(qps.items()):
    if p in (0, key): continue
    if p >= start and q != {quality}: errors.append('picture %d has QPs %s, not %d' % (p, sorted(q), quality))
    if p < start and quality in q: errors.append('picture %d already has QP %d' % (p, quality))
want = [1 if i in (0, key) else 0 for i in range(len(sync))]
if key_frames != want: errors.append('key frames %s, not %s' % (key_frames, want))
if sync != key_frames: errors.append('sync points %s differ from the key frames %s' % (sync, key_frames))
if errors: sys.exit('check_live_setters: ' + '; '.join(errors))
print('check_live_setters: QP %d from picture %d on, a key frame at %d' % (quality, start, key))
PY
