#!/usr/bin/env bash
# Encodes a matrix of picture-loop configurations with the reference-walk
# slice coder, turns length-prefixed and RTP output back into Annex B,
# decodes with ffmpeg (-xerror) and checks, per configuration: the decoded
# pictures equal the encoder's reconstruction in input order (so the frame
# count and the display order are right too), and ffprobe's picture types
# and key frames equal those the encoder reported.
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
  "len4s4   b=2 refs=3 prefix=4 slices=4 width=64 height=64"
  "rtp1     b=1 refs=2 prefix=12 rtp=1 slices=1"
  "rtp2     b=2 refs=2 prefix=12 rtp=1 slices=2 bref=1"
  "rtp4     b=0 refs=4 prefix=12 rtp=1 slices=4 payload=600"
  "rtprow   b=1 refs=2 prefix=12 rtp=2 slices=4 width=64 height=64"
  "fail3    b=0 refs=2 fail=3 idr=0"
  "fail4b   b=1 refs=2 fail=3"
)

to_annexb() {  # format, input, output
  python3 - "$@" <<'PY'
import sys
mode, src, dst = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'wb')
if mode == '0':
    dst.write(src)
else:
    i = 0
    while i < len(src):
        n = int.from_bytes(src[i:i + 4], 'big'); i += 4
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
  checked=$((checked + 1))
done
echo "checked $checked configurations"
