#!/usr/bin/env bash
# Writes the screenshots of the pages and dialogs into <build>/screenshots and
# checks that an independent decoder (ffmpeg, checking every chunk's CRC and
# the zlib checksum) reads from each PNG exactly the pixels that were captured.
#   check_page_screenshots.sh <wine-run.sh> <page_screenshots.exe> <build folder>
set -euo pipefail
run=$1 program=$2 build=$3
shots="$build/screenshots"
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
mkdir -p "$shots"
windows_path() { echo "Z:${1//\//\\}"; }

# Without a window manager Wine waits two seconds for each managed window
# it hides; the screenshot program's windows are left unmanaged.
"$run" reg add 'HKCU\Software\Wine\AppDefaults\page_screenshots.exe\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
listing=$("$run" "$program" "$(windows_path "$shots")" "$(windows_path "$raw")" | tr -d '\r')
echo "$listing"
count=0
while read -r name size; do
  [ -n "$name" ] || continue
  png="$shots/$name.png"
  decoded="$raw/$name.decoded"
  ffmpeg -nostdin -v error -err_detect crccheck+explode -y -i "$png" -f rawvideo -pix_fmt rgb24 "$decoded"
  # The decoder's picture size is the captured one.
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$png")
  [ "$got" = "$size" ] || { echo "$name: ffprobe reads $got, captured $size"; exit 1; }
  cmp -s "$decoded" "$raw/$name.rgb" || { echo "$name: decoded pixels differ from the capture"; exit 1; }
  count=$((count + 1))
done <<<"$listing"
[ "$count" -gt 0 ] || { echo "no screenshots"; exit 1; }
echo "$count screenshots in $shots"
