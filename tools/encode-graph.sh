#!/usr/bin/env bash
# The main job: set-up, build, then the graph host runs a DirectShow graph
# under Wine (File Source (Async) -> AVI Splitter -> the encoder filter of the
# product module -> a file sink) on an uncompressed AVI clip, and ffprobe
# shows the stream. Without a clip, ffmpeg's test pattern generator makes one
# (640x360, 50 frames, I420).
#   tools/encode-graph.sh [clip.avi [stream.264 [graph host options...]]]
# Options go to the encoder through IQVH264Encoder; see
#   build/wine-run.sh build/tools/graph_host/graph_host.exe --help
# Any video becomes such a clip with
#   ffmpeg -i video.mp4 -c:v rawvideo -pix_fmt yuv420p clip.avi
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
mkdir -p "$build/clips"
default_clip="$build/clips/testsrc-640x360-i420.avi"
clip=${1:-$default_clip}
stream=${2:-$build/clips/$(basename "${clip%.*}").264}
shift $(( $# < 2 ? $# : 2 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--format annexb --gop 25 --bframes 1 --quality 28)

"$root/tools/setup.sh" "$build"
trap '"$root/tools/teardown.sh" "$build"' EXIT
# Only what the job runs: the product module and the graph host.
"$root/tools/build.sh" "$build" encoder_module graph_host >/dev/null

if [ ! -f "$clip" ]; then
  [ "$clip" = "$default_clip" ] || { echo "encode-graph: no clip $clip"; exit 1; }
  ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 50 -c:v rawvideo -pix_fmt yuv420p "$clip"
fi
wine_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
"$build/wine-run.sh" "$build/tools/graph_host/graph_host.exe" -i "$(wine_path "$clip")" -o "$(wine_path "$stream")" \
  --module "$(wine_path "$build/filter/module/QVH264Encoder.ax")" "${options[@]}"
echo "stream: $stream ($(stat -c %s "$stream") bytes)"
ffprobe -v error -f h264 -count_frames -show_entries \
  stream=codec_name,profile,level,width,height,pix_fmt,nb_read_frames -of default=noprint_wrappers=1 "$stream"
echo "key frames: $(ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 "$stream" | grep -c 1)"
