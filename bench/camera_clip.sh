#!/usr/bin/env bash
# The benchmarks' 1080p clip with camera-like motion: a pan over a
# soft-focus still (a fractal rendered larger, blurred as an out-of-focus
# lens would, then moved by 2.4 samples across and 0.96 down per frame after
# the scale to 1080p: sub-sample motion throughout). Made once per frame
# count; prints the clip's path.
#   bench/camera_clip.sh <folder> <frames>
set -euo pipefail
folder=$1
frames=$2
mkdir -p "$folder"
still="$folder/camera-still.png"
[ -f "$still" ] || ffmpeg -v error -y -f lavfi -i mandelbrot=size=2880x1620 -frames:v 1 "$still"
clip="$folder/camera-1920x1080-$frames.y4m"
[ -f "$clip" ] || ffmpeg -v error -y -loop 1 -i "$still" -vf \
  "gblur=sigma=2.5,crop=2400:1350:x='n*3':y='n*1.2',scale=1920:1080:flags=bicubic,format=yuv420p" -r 25 \
  -frames:v "$frames" -pix_fmt yuv420p "$clip"
echo "$clip"
