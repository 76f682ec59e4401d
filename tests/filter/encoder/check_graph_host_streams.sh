#!/bin/sh
# The graph host under Wine: File Source (Async) -> AVI Splitter -> the
# product module's encoder -> the host's file sink, on 60-frame uncompressed
# AVI clips that ffmpeg writes. Annex B, avc1 and RTP output of an I420 clip,
# Annex B of YUY2, YV12 and bottom-up RGB24 clips, and Annex B with B pictures:
# ffmpeg must decode each without an error into 60 pictures of the clip's
# size, close to the clip, whose key frames are the samples the filter marked
# as sync points, and each access unit carries the times of its own picture
# (in coding order with B pictures).
#   check_graph_host_streams.sh <wine runner> <graph_host.exe> <module> <work folder>
set -eu
run=$1 host=$2 module=$3 work=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/generator_clips.sh"
mkdir -p "$work"
rm -f "$work"/*.264 "$work"/*.avi "$work"/*.txt "$work"/*.log
fail() { echo "check_graph_host_streams: $*" >&2; exit 1; }
wine_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

clip() {  # <pixel format> <file>
  ffmpeg -hide_banner -v error -y -f lavfi -i "$(source_graph testsrc2 176x144)" -frames:v 60 \
    -c:v rawvideo -pix_fmt "$1" "$2"
}
clip yuv420p "$work/i420.avi"
clip yuyv422 "$work/yuy2.avi"
ffmpeg -hide_banner -v error -y -i "$work/i420.avi" -c:v rawvideo -pix_fmt yuv420p -vtag YV12 "$work/yv12.avi"
clip bgr24 "$work/rgb24.avi"

check() {  # <name> <clip> <format> [B frames]
  name=$1 source=$2 format=$3 bframes=${4:-0}
  "$run" "$host" -i "$(wine_path "$source")" -o "$(wine_path "$work/$name.264")" --module "$(wine_path "$module")" \
    --format "$format" --gop 12 --bframes "$bframes" --cavlc --units "$(wine_path "$work/$name.units.txt")" \
    >"$work/$name.log" 2>&1 ||
    fail "$name: the graph host failed: $(cat "$work/$name.log")"
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$work/$name.264" -f null - 2>&1)
  [ -z "$errors" ] || fail "$name: decoder errors: $errors"
  view=$(ffprobe -v error -f h264 -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$work/$name.264")
  [ "$view" = "176,144,60" ] || fail "$name: ffprobe sees $view, not 176x144 and 60 pictures"
  ffprobe -v error -f h264 -show_entries frame=key_frame,pkt_pos -of csv=p=0 "$work/$name.264" | tr -d '\r' \
    >"$work/$name.frames.txt"
  python3 - "$work/$name.frames.txt" "$work/$name.units.txt" "$bframes" <<'PY' || fail "$name: the access units do not match the pictures"
import sys
frames = [l.split(',') for l in open(sys.argv[1]).read().split()]
units = [l.split() for l in open(sys.argv[2]).read().splitlines()]
bframes = int(sys.argv[3])
errors = []
offsets = [int(u[3]) for u in units]
# Each decoded picture (display order) is the access unit that holds its
# packet (a sequence header written in front belongs to the first).
for j, (key, pos) in enumerate(frames):
    i = max([k for k, o in enumerate(offsets) if o <= int(pos)], default=0)
    sync, start, stop = units[i][0], units[i][1], units[i][2]
    if sync != key: errors.append('picture %d: key frame %s, sync point %s' % (j, key, sync))
    if start != str(j * 400000) or stop != str((j + 1) * 400000):
        errors.append('picture %d: times %s-%s' % (j, start, stop))
starts = [int(u[1]) for u in units]
if bframes and starts == sorted(starts): errors.append('no access unit out of display order')
if not any(f[0] == '1' for f in frames): errors.append('no key frame')
if errors: sys.exit('; '.join(errors[:8]))
PY
  psnr=$(ffmpeg -hide_banner -f h264 -i "$work/$name.264" -i "$source" -lavfi "[1]format=yuv420p[r];[0][r]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.*average:\([0-9.]*\).*/\1/p' | tail -1)
  awk -v p="${psnr:-0}" 'BEGIN { exit !(p > 32) }' || fail "$name: PSNR $psnr dB against the clip"
  echo "$name: 60 pictures, key frames at the sync points, $psnr dB"
}
check annexb "$work/i420.avi" annexb
check avc1 "$work/i420.avi" avc1
check rtp "$work/i420.avi" rtp
check yuy2 "$work/yuy2.avi" annexb
check yv12 "$work/yv12.avi" annexb
check rgb24 "$work/rgb24.avi" annexb
check bframes "$work/i420.avi" annexb 1
echo "check_graph_host_streams: every stream decodes into 60 pictures"
