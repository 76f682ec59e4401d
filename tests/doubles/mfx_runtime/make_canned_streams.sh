#!/usr/bin/env bash
# Makes the canned streams the Media SDK double answers with: four frames of a
# flat picture per size, coded by our own software encoder (an IDR picture and
# three non-IDR I pictures). Run by hand after a build when the sizes or the
# encoder's output should change:
#   tests/doubles/mfx_runtime/make_canned_streams.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tools/setup.sh" "$build" >/dev/null
trap 'rm -rf "$work"; "$root/tools/teardown.sh" "$build"' EXIT
for size in 176x144 1280x720 1920x1080; do
  ffmpeg -loglevel error -y -f lavfi -i "color=c=0x406080:size=$size:rate=30" -frames:v 4 -pix_fmt yuv420p \
    "$work/flat-$size.y4m"
  "$build/wine-run.sh" "$build/tools/swe_host/swe_host.exe" -i "$work/flat-$size.y4m" \
    -o "$here/canned/flat-$size.264" --gop 1 --idr-interval 4 --qp 50
done
