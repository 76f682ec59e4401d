#!/bin/sh
# Every input format of a natural picture (ImageMagick's built-in photograph,
# doubled to 140 x 92) goes through the engine frame's input conversion; the
# result must lie within 2 of ffmpeg's own conversion to planar 4:2:0.
#   check_conversion_with_ffmpeg.sh <wine runner> <ConvertSample.exe> <work folder>
set -eu
run=$1 converter=$2 work=$3
mkdir -p "$work"
cd "$work"
fail() { echo "check_conversion_with_ffmpeg: $*" >&2; exit 1; }
w=140 h=92
convert rose: -resize 200% rose.png || fail "ImageMagick cannot make the picture"
to() { ffmpeg -hide_banner -v error -y "$@"; }

# RGB as DIBs: RGB24 bottom-up (positive height), RGB32 top-down.
to -i rose.png -vf vflip -pix_fmt bgr24 -f rawvideo rgb24.raw
to -i rose.png -pix_fmt bgra -f rawvideo rgb32.raw
to -i rose.png -pix_fmt yuv420p -f rawvideo rgb.ref
"$run" "$converter" RGB24 $w $h rgb24.raw rgb.ref 2 || fail "RGB24"
"$run" "$converter" RGB32 $w -$h rgb32.raw rgb.ref 2 || fail "RGB32"

# The YUV formats: ffmpeg makes each from the picture, and its conversion of
# that input to planar 4:2:0 is the reference.
for pair in YUY2:yuyv422 UYVY:uyvy422 NV12:nv12 I420:yuv420p; do
  name=${pair%%:*} pixfmt=${pair#*:}
  to -i rose.png -pix_fmt "$pixfmt" -f rawvideo "$name.raw"
  to -f rawvideo -pix_fmt "$pixfmt" -s ${w}x$h -i "$name.raw" -pix_fmt yuv420p -f rawvideo "$name.ref"
  "$run" "$converter" "$name" $w $h "$name.raw" "$name.ref" 2 || fail "$name"
done
# YV12 is I420 with its chroma planes in the other order.
luma=$((w * h)) chroma=$((w * h / 4))
{ head -c $luma I420.raw; tail -c $chroma I420.raw; head -c $((luma + chroma)) I420.raw | tail -c $chroma; } >YV12.raw
"$run" "$converter" YV12 $w $h YV12.raw I420.ref 2 || fail "YV12"
echo "check_conversion_with_ffmpeg: every input format within 2 of ffmpeg"
