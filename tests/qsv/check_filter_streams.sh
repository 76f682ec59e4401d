#!/bin/sh
# ffmpeg decodes the streams the encoder filter delivered through its Quick
# Sync engine: Annex B, avc1 (behind the format block's parameter sets), RTP
# (rebuilt from the packets) and stamped with precision time stamps; six
# 176x144 pictures each, without a decoder error.
#   check_filter_streams.sh <stream folder>
set -eu
folder=$1
for name in annexb avc1 rtp stamped; do
  stream="$folder/filter-$name.264"
  [ -s "$stream" ] || { echo "missing $stream"; exit 1; }
  bytes=$(ffmpeg -v error -f h264 -i "$stream" -f rawvideo -pix_fmt yuv420p - 2>"$stream.log" | wc -c)
  [ ! -s "$stream.log" ] || { echo "$stream: ffmpeg reported errors"; cat "$stream.log"; exit 1; }
  expected=$((176 * 144 * 3 / 2 * 6))
  [ "$bytes" -eq "$expected" ] || { echo "$stream: $bytes bytes decoded, $expected expected"; exit 1; }
done
echo "check_filter_streams: 4 streams decoded"
