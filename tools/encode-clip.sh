#!/usr/bin/env bash
# The main job: set-up, build, encode a clip with the software encoder and
# show what ffprobe says of the stream. Without a clip, ffmpeg's test pattern
# generator makes one (640x360, 50 frames).
#   tools/encode-clip.sh [clip.y4m [stream.264 [encoder options...]]]
# By default it codes one I picture, then P pictures with one B picture
# between each two (the parameter record's default), with the engine
# frame's motion-search ranges.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
mkdir -p "$build/clips"
clip=${1:-$build/clips/testsrc-640x360.y4m}
stream=${2:-$build/clips/$(basename "${clip%.*}").264}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--gop 50 --bframes 1 --qp 26 --search-range 23,15)

"$root/tools/setup.sh" "$build"
trap '"$root/tools/teardown.sh" "$build"' EXIT
"$root/tools/build.sh" "$build" >/dev/null

if [ ! -f "$clip" ]; then
  [ $# -eq 0 ] && [ "$clip" = "$build/clips/testsrc-640x360.y4m" ] || { echo "encode-clip: no clip $clip"; exit 1; }
  ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 50 -pix_fmt yuv420p "$clip"
fi
"$build/wine-run.sh" "$build/tools/swe_host/swe_host.exe" -i "$clip" -o "$stream" "${options[@]}"
echo "stream: $stream ($(stat -c %s "$stream") bytes)"
ffprobe -v error -count_frames -show_entries \
  stream=codec_name,profile,level,width,height,pix_fmt,nb_read_frames -of default=noprint_wrappers=1 "$stream"
