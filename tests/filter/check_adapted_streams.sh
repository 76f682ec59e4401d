#!/bin/sh
# ffmpeg, an independent decoder, decodes the bitstream adapter's length-prefixed
# and RTP output (both brought back to Annex B by test code) into exactly the
# pictures of the adapter's input.
#   check_adapted_streams.sh <wine runner> <WriteAdaptedStreams.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
rm -f "$work"/*.h264
"$run" "$writer" "$work"
fail() { echo "check_adapted_streams: $*" >&2; exit 1; }

pictures() {
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$1" -f null - 2>&1)
  [ -z "$errors" ] || fail "decoder errors in $1: $errors"
  ffmpeg -hide_banner -v error -f h264 -i "$1" -f framemd5 - | grep -v '^#'
}
expected=$(pictures "$work/input.h264")
[ "$(printf '%s\n' "$expected" | wc -l)" = 5 ] || fail "input pictures: $expected"
for form in avc rtp; do
  [ "$(pictures "$work/$form.h264")" = "$expected" ] || fail "$form output decodes to other pictures"
done
echo "check_adapted_streams: both outputs decode to the input's five pictures"
