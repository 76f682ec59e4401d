#!/bin/sh
# The product module's filter with the NVENC engine over the runtime
# doubles: its Annex B stream (behind the output type's padded sequence
# header), its avc1 stream with precision time stamps and its RTP stream
# (both brought back to Annex B by test code) decode in ffmpeg to twelve
# pictures each, with the same luma, each close to its own input in every
# plane (I420, YV12 and NV12 input).
#   check_nvenc_filter_streams.sh <wine runner> <WriteNvencFilterStreams.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
rm -f "$work"/*.264 "$work"/*.yuv
fail() { echo "check_nvenc_filter_streams: $*" >&2; exit 1; }
"$run" "$writer" "$work" || fail "the writer failed"

luma() {
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$1" -f null - 2>&1)
  [ -z "$errors" ] || fail "decoder errors in $1: $errors"
  ffmpeg -hide_banner -v error -f h264 -i "$1" -vf extractplanes=y -f framemd5 - | grep -v '^#'
}
expected=$(luma "$work/annexb.264")
[ "$(printf '%s\n' "$expected" | wc -l)" = 12 ] || fail "annexb pictures: $expected"
for form in avc1 rtp; do
  [ "$(luma "$work/$form.264")" = "$expected" ] || fail "$form output decodes to other pictures"
done
grep -q MISPmicrosectime "$work/avc1.264" || fail "no precision time stamp in the avc1 output"
for form in annexb avc1 rtp; do
  psnr=$(ffmpeg -hide_banner -f h264 -i "$work/$form.264" -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$work/$form.yuv" \
           -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\) u:\([0-9.]*\) v:\([0-9.]*\).*/\1 \2 \3/p')
  [ -n "$psnr" ] || fail "$form: no PSNR"
  for value in $psnr; do
    awk -v p="$value" 'BEGIN { exit !(p >= 30) }' || fail "$form: PSNR y u v = $psnr: the pictures are not the input's"
  done
  echo "check_nvenc_filter_streams: $form decodes to twelve pictures (PSNR y u v $psnr)"
done
