#!/bin/sh
# ffmpeg decodes every stream the Quick Sync graph test delivered: six
# pictures each, in the size the name gives.
#   check_graph_streams.sh <stream folder>
set -eu
folder=$1
count=0
for fourcc in NV12 I420 YV12 YUY2; do
  for size in 176x144 1280x720 1920x1080; do
    stream="$folder/$fourcc-$size.264"
    [ -s "$stream" ] || { echo "missing $stream"; exit 1; }
    bytes=$(ffmpeg -v error -f h264 -i "$stream" -f rawvideo -pix_fmt yuv420p - 2>"$stream.log" | wc -c)
    [ ! -s "$stream.log" ] || { echo "$stream: ffmpeg reported errors"; cat "$stream.log"; exit 1; }
    width=${size%x*}
    height=${size#*x}
    expected=$((width * height * 3 / 2 * 6))
    [ "$bytes" -eq "$expected" ] || { echo "$stream: $bytes bytes decoded, $expected expected"; exit 1; }
    count=$((count + 1))
  done
done
echo "check_graph_streams: $count streams decoded"
