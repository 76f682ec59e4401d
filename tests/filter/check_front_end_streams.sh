#!/bin/sh
# 60-frame clips through the engine frame in each output family (Annex B from
# I420, avc1 from bottom-up RGB24 of an odd size, RTP from YUY2): ffmpeg must
# decode each into 60 pictures equal to the encoder's reconstruction.
#   check_front_end_streams.sh <wine runner> <EncodeThroughFrontEnd.exe> <work folder>
set -eu
run=$1 encoder=$2 work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/generator_clips.sh"
mkdir -p "$work"
rm -f "$work"/*.h264 "$work"/*.flv "$work"/*.yuv
fail() { echo "check_front_end_streams: $*" >&2; exit 1; }
clip() {  # <pixel format> <width> <height> <extra filter> <file>
  ffmpeg -hide_banner -v error -y -f lavfi -i "$(source_graph testsrc2 176x144)" -frames:v 60 \
    -vf "format=$1,crop=$2:$3:0:0$4" -pix_fmt "$1" -f rawvideo "$5"
}
clip yuv420p 176 144 "" "$work/i420.raw"
clip bgr24 175 99 ",vflip" "$work/rgb24.raw"
clip yuyv422 160 96 "" "$work/yuy2.raw"

check() {  # <family> <format> <width> <height> <clip> <decoded width> <decoded height>
  "$run" "$encoder" "$work" "$1" "$2" "$3" "$4" "$5" || fail "$1: the encoder front end failed"
  stream="$work/$1.h264" input="-f h264"
  [ "$1" = avc1 ] && stream="$work/$1.flv" input="-f flv"
  errors=$(ffmpeg -hide_banner -v error $input -i "$stream" -f null - 2>&1)
  [ -z "$errors" ] || fail "$1: decoder errors: $errors"
  ffmpeg -hide_banner -v error -y $input -i "$stream" -f rawvideo -pix_fmt yuv420p "$work/$1.decoded.yuv"
  picture=$(( $6 * $7 + 2 * (($6 + 1) / 2) * (($7 + 1) / 2) ))
  size=$(wc -c <"$work/$1.decoded.yuv")
  [ "$size" -eq $((60 * picture)) ] || fail "$1: ffmpeg decoded $size bytes, not 60 pictures of $picture"
  cmp -s "$work/$1.decoded.yuv" "$work/$1.recon.yuv" || fail "$1: the decoded pictures differ from the reconstruction"
}
check annexb I420 176 144 "$work/i420.raw" 176 144
check avc1 RGB24 175 99 "$work/rgb24.raw" 174 98
check rtp YUY2 160 96 "$work/yuy2.raw" 160 96
echo "check_front_end_streams: every family decodes into 60 pictures equal to the reconstruction"
