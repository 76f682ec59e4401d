#!/bin/sh
# The graph host under Wine: File Source (Async) -> AVI Splitter -> the
# product module's encoder -> the host's file sink, on 60-frame uncompressed
# AVI clips that ffmpeg writes. Annex B, avc1 and RTP output of an I420 clip,
# and Annex B of YUY2 and bottom-up RGB24 clips: ffmpeg must decode each
# without an error into 60 pictures of the clip's size, close to the clip,
# whose key frames are the samples the filter marked as sync points, with the
# B frames of the encoder's default settings.
#   check_graph_host_streams.sh <wine runner> <graph_host.exe> <module> <work folder>
set -eu
run=$1 host=$2 module=$3 work=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/generator_clips.sh"
mkdir -p "$work"
rm -f "$work"/*.264 "$work"/*.avi "$work"/*.txt
fail() { echo "check_graph_host_streams: $*" >&2; exit 1; }
wine_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

clip() {  # <pixel format> <file>
  ffmpeg -hide_banner -v error -y -f lavfi -i "$(source_graph testsrc2 176x144)" -frames:v 60 \
    -c:v rawvideo -pix_fmt "$1" "$2"
}
clip yuv420p "$work/i420.avi"
clip yuyv422 "$work/yuy2.avi"
clip bgr24 "$work/rgb24.avi"

check() {  # <name> <clip> <format>
  name=$1 source=$2 format=$3
  "$run" "$host" -i "$(wine_path "$source")" -o "$(wine_path "$work/$name.264")" --module "$(wine_path "$module")" \
    --format "$format" --gop 12 --cavlc --syncs "$(wine_path "$work/$name.syncs.txt")" >"$work/$name.log" 2>&1 ||
    fail "$name: the graph host failed: $(cat "$work/$name.log")"
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$work/$name.264" -f null - 2>&1)
  [ -z "$errors" ] || fail "$name: decoder errors: $errors"
  view=$(ffprobe -v error -f h264 -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$work/$name.264")
  [ "$view" = "176,144,60" ] || fail "$name: ffprobe sees $view, not 176x144 and 60 pictures"
  ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 "$work/$name.264" | tr -d '\r' >"$work/$name.keys.txt"
  tr -d '\r' <"$work/$name.syncs.txt" | cmp -s - "$work/$name.keys.txt" ||
    fail "$name: key frames differ from the sync points ($(paste -sd' ' "$work/$name.keys.txt") against $(paste -sd' ' "$work/$name.syncs.txt"))"
  grep -q 1 "$work/$name.keys.txt" || fail "$name: no key frame"
  ffprobe -v error -f h264 -show_entries frame=pict_type -of csv=p=0 "$work/$name.264" | grep -q B ||
    fail "$name: no B picture, though the default settings ask for one between P frames"
  psnr=$(ffmpeg -hide_banner -f h264 -i "$work/$name.264" -i "$source" -lavfi "[1]format=yuv420p[r];[0][r]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.*average:\([0-9.]*\).*/\1/p' | tail -1)
  awk -v p="${psnr:-0}" 'BEGIN { exit !(p > 32) }' || fail "$name: PSNR $psnr dB against the clip"
  echo "$name: 60 pictures, key frames at the sync points, $psnr dB"
}
check annexb "$work/i420.avi" annexb
check avc1 "$work/i420.avi" avc1
check rtp "$work/i420.avi" rtp
check yuy2 "$work/yuy2.avi" annexb
check rgb24 "$work/rgb24.avi" annexb
echo "check_graph_host_streams: every stream decodes into 60 pictures"
