#!/usr/bin/env bash
# Encodes a matrix of picture-loop configurations with the reference-walk
# slice coder, turns length-prefixed and RTP output back into Annex B,
# decodes with ffmpeg (-xerror) and checks, per configuration: the decoded
# pictures equal the encoder's reconstruction in input order (so the frame
# count and the display order are right too), and ffprobe's picture types
# and key frames equal those the encoder reported, and the picture order
# counts in the slice headers (derived as a decoder must) put the pictures
# in input order with no two alike.
#   check_picture_loop.sh <wine-run.sh> <swe_loop_encode.exe>
set -euo pipefail
run=$1
driver=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winwork=$(winepath -w "$work" 2>/dev/null || echo "Z:${work//\//\\}")

# name and options; every value of each axis, and the pairs the names say.
configs=(
  "p0       b=0 refs=1"
  "p0r4     b=0 refs=4 frames=14"
  "b1       b=1 refs=2"
  "b2       b=2 refs=2 gop=12"
  "b2r1w0   b=2 refs=1 wait=0"
  "b2r3ref  b=2 refs=3 bref=1"
  "b1r4ref  b=1 refs=4 bref=1 slices=4"
  "b2w2     b=2 refs=3 wait=2 frames=16"
  "b4w1     b=4 refs=2 frames=16"
  "gop5idr1 b=0 refs=2 gop=5 idr=1"
  "gop5idr2 b=0 refs=3 gop=5 idr=2 slices=4"
  "gop6idr3 b=2 refs=2 gop=6 idr=3"
  "key5     b=2 refs=2 key=5 idr=1"
  "key4b1   b=1 refs=3 key=4 bref=1"
  "key7     b=0 refs=2 key=7 gop=12 idr=2"
  "s4       b=1 refs=2 slices=4 width=64 height=64"
  "s2       b=2 refs=2 slices=2 deblock=2"
  "s4db     b=0 refs=3 slices=4 deblock=0 width=64 height=64"
  "len4     b=1 refs=2 prefix=4"
  "len2     b=2 refs=2 prefix=2 bref=1"
  "len4s4   b=2 refs=3 prefix=4 slices=4 width=64 height=64"
  "rtp1     b=1 refs=2 prefix=12 rtp=1 slices=1"
  "rtp2     b=2 refs=2 prefix=12 rtp=1 slices=2 bref=1"
  "rtp4     b=0 refs=4 prefix=12 rtp=1 slices=4 payload=600"
  "rtpsmall b=1 refs=2 prefix=12 rtp=1 slices=4 payload=100 width=96 height=64 frames=8"
  "rtprow   b=1 refs=2 prefix=12 rtp=2 slices=4 width=64 height=64"
  "f0r1     fields=1 b=0 refs=1"
  "f0r4s4   fields=1 b=0 refs=4 slices=4 width=64 height=64 frames=14"
  "f1       fields=1 b=1 refs=2 deblock=2"
  "f2ref    fields=1 b=2 refs=3 bref=1 slices=4 width=64 height=64"
  "f2r2gop  fields=1 b=2 refs=2 gop=6 idr=2"
  "f1key    fields=1 b=1 refs=2 key=5 idr=1 prefix=4"
  "f1rtp    fields=1 b=1 refs=3 prefix=12 rtp=1 slices=2 bref=1"
  "f0rtprow fields=1 b=0 refs=2 prefix=12 rtp=2 slices=4 width=64 height=64"
  "fail3    b=0 refs=2 fail=3 idr=0"
  "fail4b   b=1 refs=2 fail=3"
  "failsl4  b=0 refs=2 failslice=3 slices=4 width=64 height=64"
  "cutP     b=0 refs=2 avbr=200000 scene=4 retry=1"
  "cutPs4   b=0 refs=3 avbr=200000 scene=5 retry=1 slices=4 width=64 height=64"
  "cutPnot  b=0 refs=2 scene=4 retry=0"
  "cutB     b=1 refs=2 avbr=200000 scene=3 retry=1"
  "cutBonP  b=2 refs=2 avbr=200000 scene=6 retry=1 slices=2"
  "cutF     fields=1 b=0 refs=2 avbr=200000 scene=4 retry=1"
  "cutI     b=0 refs=2 avbr=200000 scene=0 retry=0"
)

to_annexb() {  # format, input, output
  python3 - "$@" <<'PY'
import sys
mode, src, dst = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'wb')
if mode == '0':
    dst.write(src)
else:
    i = 0
    width = 2 if mode == '2' else 4  # the RTP packets were stored with 4-byte lengths
    while i < len(src):
        n = int.from_bytes(src[i:i + width], 'big'); i += width
        unit = src[i:i + n]; i += n
        if mode == '12':
            unit = unit[12:]          # the RTP header
        dst.write(b'\x00\x00\x00\x01' + unit)
PY
}

checked=0
for entry in "${configs[@]}"; do
  read -r name options <<<"$entry"
  # shellcheck disable=SC2086
  if ! "$run" "$driver" "$winwork" "$name" $options >"$work/$name.log" 2>&1; then
    cat "$work/$name.log"; echo "$name: the encoder failed"; exit 1
  fi
  width=64; height=48; prefix=0
  for o in $options; do
    case $o in width=*) width=${o#*=};; height=*) height=${o#*=};; prefix=*) prefix=${o#*=};; esac
  done
  to_annexb "$prefix" "$work/$name.out" "$work/$name.h264"
  if ! ffmpeg -hide_banner -nostdin -loglevel error -xerror -f h264 -i "$work/$name.h264" \
       -f rawvideo -pix_fmt yuv420p "$work/$name.dec.yuv" 2>"$work/$name.ffmpeg"; then
    cat "$work/$name.ffmpeg"; echo "$name: ffmpeg could not decode the stream"; exit 1
  fi
  if [ -s "$work/$name.ffmpeg" ]; then cat "$work/$name.ffmpeg"; echo "$name: decoder complained"; exit 1; fi
  if ! cmp -s "$work/$name.yuv" "$work/$name.dec.yuv"; then
    echo "$name: decoded pictures differ from the reconstruction" \
         "($(stat -c %s "$work/$name.dec.yuv") bytes decoded, $(stat -c %s "$work/$name.yuv") expected)"
    python3 - "$work/$name.yuv" "$work/$name.dec.yuv" "$width" "$height" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
size = int(sys.argv[3]) * int(sys.argv[4]) * 3 // 2
for k in range(max(len(a), len(b)) // size):
    if a[k * size:(k + 1) * size] != b[k * size:(k + 1) * size]:
        print("first differing picture (input order):", k); break
PY
    exit 1
  fi
  ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,key_frame -of csv=p=0 \
    "$work/$name.h264" | awk -F, '{ print $2 " " $1 }' >"$work/$name.found"
  if ! diff -u "$work/$name.expect" "$work/$name.found"; then
    echo "$name: picture types or key frames differ (- encoder, + ffprobe)"; exit 1
  fi
  ffmpeg -hide_banner -nostdin -f h264 -i "$work/$name.h264" -c copy -bsf:v trace_headers -f null - \
    >"$work/$name.trace" 2>&1 || true
  bref=0
  for o in $options; do case $o in bref=*) bref=${o#*=};; esac; done
  if ! python3 - "$work/$name.trace" "$work/$name.order" "$work/$name.expect" "$bref" "$work/$name.retried" <<'PY'
import re, sys
order = [int(x) for x in open(sys.argv[2]).read().split()]
expect = [line.split() for line in open(sys.argv[3])]
# Recoded after a scene cut: a P picture became I slices with a P picture's
# nal_ref_idc; a B picture stays B.
recoded_p = {int(line.split()[0]) for line in open(sys.argv[5]) if line.split()[1] == 'P'}
by_input = dict(zip(sorted(order), expect))
bref = sys.argv[4] == '1'
pictures, cur, bits, slices = [], None, None, []
def close():
    if cur is not None and 'first_mb_in_slice' in cur:
        if cur['first_mb_in_slice'] == 0:
            pictures.append(cur)
            slices.append([])
        slices[-1].append(cur)
for line in open(sys.argv[1]):
    if line.rstrip().endswith('] Slice Header'):
        close(); cur = {}; continue
    m = re.search(r'\] \d+\s+(\w+)\s+[01]+ = (-?\d+)$', line.rstrip())
    if not m:
        if re.search(r'\] [A-Z][a-z]', line): close(); cur = None
        continue
    key, value = m.group(1), int(m.group(2))
    if key == 'log2_max_pic_order_cnt_lsb_minus4': bits = value + 4
    if cur is not None and key not in cur: cur[key] = value
close()
keys, period, prev_msb, prev_lsb = [], -1, 0, 0
for p in pictures:
    if p.get('nal_unit_type') == 5: period, prev_msb, prev_lsb = period + 1, 0, 0
    if bits is None:
        poc = len(keys)   # no B pictures: display order is coding order
    else:
        top, lsb = 1 << bits, p['pic_order_cnt_lsb']
        msb = prev_msb
        if lsb < prev_lsb and prev_lsb - lsb >= top // 2: msb += top
        elif lsb > prev_lsb and lsb - prev_lsb > top // 2: msb -= top
        poc = msb + lsb
        if p.get('nal_ref_idc', 0): prev_msb, prev_lsb = msb, lsb
    if p.get('field_pic_flag', 0) and p.get('bottom_field_flag', 0): continue  # the frame goes by its first field
    keys.append((period, poc))
if len(keys) != len(order): sys.exit('%d pictures in the stream, %d coded' % (len(keys), len(order)))
# Every slice's NAL header and type as its picture's kind asks; the second
# field of an I frame is a P field, that of an IDR frame a plain reference.
frame = -1
for pic, group in zip(pictures, slices):
    second = pic.get('field_pic_flag', 0) and pic.get('bottom_field_flag', 0)
    if not second: frame += 1
    kind, key = by_input[order[frame]]
    want = {'I': (3, 2), 'P': (2, 0), 'B': (1 if bref else 0, 1)}[kind]
    if order[frame] in recoded_p and kind == 'I': want = (2, 2)
    nal_type = 5 if key == '1' and not second else 1
    slice_type = 0 if kind == 'I' and second else want[1]
    for sl in group:
        got = (sl.get('nal_ref_idc'), sl.get('nal_unit_type'), sl.get('slice_type') % 5)
        if got != (want[0], nal_type, slice_type):
            sys.exit('picture %d (%s%s): nal_ref_idc, nal_unit_type, slice_type %s, wanted %s'
                     % (order[frame], kind, ' second field' if second else '', got, (want[0], nal_type, slice_type)))
if len(set(keys)) != len(keys): sys.exit('two pictures share a picture order count: %s' % keys)
shown = [i for _, i in sorted(zip(keys, order))]
if shown != sorted(order): sys.exit('display order %s is not input order' % shown)
PY
  then echo "$name: picture order counts are wrong"; exit 1; fi
  checked=$((checked + 1))
done
echo "checked $checked configurations"
