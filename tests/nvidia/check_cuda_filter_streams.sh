#!/bin/sh
# The product module's filter over the NVIDIA runtime doubles: the stream
# NVCUVENC encoded and the two streams of the software engine that took
# over when the hardware encoder could not be created (while the output
# type was built, and at the start) all decode in ffmpeg, twelve pictures
# each, close to the input.
#   check_cuda_filter_streams.sh <wine runner> <WriteCudaFilterStreams.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
rm -f "$work"/*.264 "$work"/*.yuv
fail() { echo "check_cuda_filter_streams: $*" >&2; exit 1; }
"$run" "$writer" "$work" || fail "the writer failed"
for name in cuda fallback_type fallback_start; do
  stream="$work/$name.264"
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$stream" -f null - 2>&1)
  [ -z "$errors" ] || fail "decoder errors in $name: $errors"
  frames=$(ffmpeg -hide_banner -v error -f h264 -i "$stream" -f framemd5 - | grep -vc '^#')
  [ "$frames" = 12 ] || fail "$name: $frames pictures, expected 12"
  psnr=$(ffmpeg -hide_banner -f h264 -i "$stream" -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$work/input.yuv" \
           -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\) .*/\1/p')
  [ -n "$psnr" ] || fail "$name: no PSNR"
  awk -v p="$psnr" 'BEGIN { exit !(p >= 30) }' || fail "$name: PSNR y $psnr: the pictures are not the input's"
  echo "check_cuda_filter_streams: $name decodes to 12 pictures (PSNR y $psnr)"
done
