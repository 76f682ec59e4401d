#!/bin/sh
# ffprobe and ffmpeg's trace_headers, as independent parsers, read a stream
# built from our avcC round trip and our time-stamp SEI insertion: the picture
# must decode and the SEI unit must hold the time stamp before the recovery point.
#   check_annexb_stream.sh <wine runner> <WriteAnnexBStream.exe> <work folder>
set -eu
run=$1 writer=$2 work=$3
mkdir -p "$work"
stream="$work/stream.h264"
rm -f "$stream"
"$run" "$writer" "$stream"

fail() { echo "check_annexb_stream: $*" >&2; exit 1; }

streamInfo=$(ffprobe -v error -show_entries stream=codec_name,profile,level,width,height -of default=nw=1 "$stream")
expected="codec_name=h264
profile=Constrained Baseline
width=176
height=144
level=30"
[ "$streamInfo" = "$expected" ] || fail "stream parameters: $streamInfo"

frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1 "$stream")
[ "$frames" = "nb_read_frames=1" ] || fail "decoded frames: $frames"

errors=$(ffmpeg -hide_banner -v error -i "$stream" -f null - 2>&1)
[ -z "$errors" ] || fail "decoder errors: $errors"

trace=$(ffmpeg -hide_banner -i "$stream" -c:v copy -bsf:v trace_headers -f null - 2>&1 | sed -n '/Packet:/,$p')
units=$(printf '%s\n' "$trace" | sed -n 's/.*\] \(Sequence Parameter Set\|Picture Parameter Set\|Supplemental Enhancement Information\|User Data Unregistered\|Recovery Point\|Slice Header\)$/\1/p' | tr '\n' ',')
[ "$units" = "Sequence Parameter Set,Picture Parameter Set,Supplemental Enhancement Information,User Data Unregistered,Recovery Point,Slice Header," ] \
  || fail "units and messages: $units"

uuid=$(printf '%s\n' "$trace" | sed -n 's/.*uuid_iso_iec_11578\[[0-9]*\] *[01]* = \([0-9]*\)$/\1/p' | tr '\n' ' ')
# "MISPmicrosectime"
[ "$uuid" = "77 73 83 80 109 105 99 114 111 115 101 99 116 105 109 101 " ] || fail "user data UUID: $uuid"
size=$(printf '%s\n' "$trace" | sed -n 's/.*last_payload_size_byte *[01]* = \([0-9]*\)$/\1/p' | head -n 1)
[ "$size" = "28" ] || fail "time-stamp payload size: $size"
echo "check_annexb_stream: ffprobe accepts the stream"
