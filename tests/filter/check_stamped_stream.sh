#!/bin/sh
# ffmpeg's trace_headers, an independent parser, must find exactly one
# user-data-unregistered message with the time-stamp UUID in every access unit
# of a stream stamped by our writer, and the pictures must decode.
#   check_stamped_stream.sh <wine runner> <WriteStampedStream.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
stream="$work/stamped.h264"
rm -f "$stream"
"$run" "$writer" "$stream"
fail() { echo "check_stamped_stream: $*" >&2; exit 1; }

errors=$(ffmpeg -hide_banner -v error -i "$stream" -f null - 2>&1)
[ -z "$errors" ] || fail "decoder errors: $errors"
frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1 "$stream")
[ "$frames" = "nb_read_frames=5" ] || fail "decoded frames: $frames"

trace=$(ffmpeg -hide_banner -i "$stream" -c:v copy -bsf:v trace_headers -f null - 2>&1 | sed -n '/Packet:/,$p')
# One line per access unit: the count of time-stamp messages in it.
perUnit=$(printf '%s\n' "$trace" | awk '
  /Packet:/ { if (n++) printf "%d,", stamps; stamps = 0; uuid = "" }
  /uuid_iso_iec_11578\[[0-9]+\]/ { v = $NF; uuid = uuid v " "; if (uuid == "77 73 83 80 109 105 99 114 111 115 101 99 116 105 109 101 ") stamps++ }
  END { printf "%d,", stamps }')
[ "$perUnit" = "1,1,1,1,1," ] || fail "time-stamp messages per access unit: $perUnit"
echo "check_stamped_stream: one time stamp in every access unit"
