#!/bin/sh
# ffmpeg, an independent decoder, decodes what the NVCUVENC engine delivered
# over the runtime doubles: start codes, start codes with precision time
# stamps, 4-byte lengths and RTP (the last two brought back to Annex B by
# test code), from every input layout, all decode to the same eight
# pictures, which are close to the input.
#   check_cuvenc_streams.sh <wine runner> <WriteCuvencStreams.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
rm -f "$work"/*.h264 "$work"/*.yuv
"$run" "$writer" "$work"
fail() { echo "check_cuvenc_streams: $*" >&2; exit 1; }

pictures() {
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$1" -f null - 2>&1)
  [ -z "$errors" ] || fail "decoder errors in $1: $errors"
  ffmpeg -hide_banner -v error -f h264 -i "$1" -f framemd5 - | grep -v '^#'
}
expected=$(pictures "$work/annexb.h264")
[ "$(printf '%s\n' "$expected" | wc -l)" = 8 ] || fail "annexb pictures: $expected"
for form in stamped avc rtp yuy2 uyvy; do
  [ "$(pictures "$work/$form.h264")" = "$expected" ] || fail "$form output decodes to other pictures"
done
grep -q MISPmicrosectime "$work/stamped.h264" || fail "no precision time stamp in the stamped output"
# Two IDR pictures: the IDR period of four frames.
idr=$(ffprobe -v error -show_frames -select_streams v -show_entries frame=key_frame -of csv=p=0 "$work/annexb.h264" | grep -c '^1')
[ "$idr" = 2 ] || fail "$idr key frames, expected 2"
psnr=$(ffmpeg -hide_banner -f h264 -i "$work/annexb.h264" -f rawvideo -pix_fmt yuv420p -s 96x64 -i "$work/input.yuv" \
         -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\) u:\([0-9.]*\) v:\([0-9.]*\).*/\1 \2 \3/p')
[ -n "$psnr" ] || fail "no PSNR"
for value in $psnr; do
  awk -v p="$value" 'BEGIN { exit !(p >= 30) }' || fail "PSNR y u v = $psnr: the pictures are not the input's"
done
echo "check_cuvenc_streams: all six outputs decode to the same eight pictures (PSNR y u v $psnr)"
