#!/bin/sh
# The DMO encoders of the product module as hosts drive them, decoded by
# ffmpeg:
#  - the DMO host (IMediaObject directly, Discontinuity and a draining
#    ProcessOutput at the end) on a 30-frame clip: 30 pictures, key frames at
#    the sync points, each unit with the start and duration of its frame;
#  - the same with output buffers far too small at first: the incomplete
#    flag, and then the same stream byte for byte;
#  - the Windows Media quality key: the QP of the coded I slices follows
#    "_VBRQUALITY";
#  - the graph host with the DMO inside Wine's DMO Wrapper Filter: 30
#    pictures, key frames at the sync points, the frames' times;
#  - the advanced DMO (super compression: field pairs) through the DMO host
#    and inside the wrapper: 30 pictures, key frames at the sync points,
#    start times rising unit by unit.
#   check_dmo_streams.sh <wine runner> <dmo_host.exe> <graph_host.exe> <module> <work folder>
set -eu
run=$1 dmo_host=$2 graph_host=$3 module=$4 work=$5
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/generator_clips.sh"
mkdir -p "$work"
rm -f "$work"/*.264 "$work"/*.y4m "$work"/*.avi "$work"/*.txt "$work"/*.log
fail() { echo "check_dmo_streams: $*" >&2; exit 1; }
wine_path() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
frames=30 duration=400000

ffmpeg -hide_banner -v error -y -f lavfi -i "$(source_graph testsrc2 176x144)" -frames:v $frames \
  -pix_fmt yuv420p "$work/clip.y4m"
ffmpeg -hide_banner -v error -y -i "$work/clip.y4m" -c:v rawvideo -pix_fmt yuv420p "$work/clip.avi"

# <stream> <sync list> [wrapper]: decodes without an error into the clip's
# pictures, whose key frames are the units marked as sync points. Wine's DMO
# Wrapper Filter puts the units of one pass of ProcessOutput calls into one
# media sample whose sync-point flag it sets but never clears, so behind it
# ("wrapper") a unit right after a marked one may be marked too; how many
# units a pass takes depends on how far the DMO's worker is behind.
decodes() {
  errors=$(ffmpeg -hide_banner -v error -f h264 -i "$1" -f null - 2>&1)
  [ -z "$errors" ] || fail "$1: decoder errors: $errors"
  view=$(ffprobe -v error -f h264 -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$1")
  [ "$view" = "176,144,$frames" ] || fail "$1: ffprobe sees $view, not 176x144 and $frames pictures"
  ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 "$1" | tr -d '\r' >"$1.keys.txt"
  tr -d '\r' <"$2" | paste -d' ' "$1.keys.txt" - | awk -v carry="${3:-}" '
    { ok = $1 == $2 || (carry != "" && $1 == 0 && $2 == 1 && last == 1); last = $2 }
    !ok { bad = 1 } END { exit bad || NR != '"$frames"' }' ||
    fail "$1: key frames differ from the sync points ($(paste -sd' ' "$1.keys.txt") against $(paste -sd' ' "$2"))"
}

# dmo_host [options]: the stream, its unit list (sync, start, duration, bytes) and the host's log.
dmo() {
  name=$1; shift
  "$run" "$dmo_host" -i "$(wine_path "$work/clip.y4m")" -o "$(wine_path "$work/$name.264")" \
    --module "$(wine_path "$module")" --units "$(wine_path "$work/$name.units.txt")" "$@" >"$work/$name.log" 2>&1 ||
    fail "$name: the DMO host failed: $(cat "$work/$name.log")"
  tr -d '\r' <"$work/$name.units.txt" >"$work/$name.units" && mv "$work/$name.units" "$work/$name.units.txt"
}

dmo direct
cut -d' ' -f1 "$work/direct.units.txt" >"$work/direct.syncs.txt"
decodes "$work/direct.264" "$work/direct.syncs.txt"
awk -v n=$frames -v d=$duration '{ if ($2 != (NR - 1) * d || $3 != d) { print "unit " NR ": " $0; bad = 1 } }
  END { if (NR != n) { print NR " units"; bad = 1 } exit bad }' "$work/direct.units.txt" >"$work/direct.times.txt" ||
  fail "the units do not carry their frames' times: $(head -3 "$work/direct.times.txt")"
echo "direct: $frames pictures, key frames at the sync points, every unit with its frame's times"

dmo small --output-buffer 64
grep -q "; [1-9][0-9]* buffers too small" "$work/small.log" || fail "no buffer was too small: $(cat "$work/small.log")"
cmp -s "$work/direct.264" "$work/small.264" || fail "a unit was lost or changed after a buffer too small"
cmp -s "$work/direct.units.txt" "$work/small.units.txt" || fail "the units' times changed after a buffer too small"
echo "small buffers: $(sed -n 's/.*; \([0-9]*\) buffers too small/\1/p' "$work/small.log") too small, the same stream"

# The QP of the I slices: the quality factor 51 - 35 x quality / 100, less one.
ffmpeg -hide_banner -v error -y -i "$work/clip.y4m" -frames:v 2 "$work/short.y4m"
for row in "0 50" "50 33" "75 24" "100 15"; do
  set -- $row
  "$run" "$dmo_host" -i "$(wine_path "$work/short.y4m")" -o "$(wine_path "$work/q$1.264")" \
    --module "$(wine_path "$module")" --quality "$1" >"$work/q$1.log" 2>&1 || fail "quality $1: $(cat "$work/q$1.log")"
  qps=$(ffmpeg -hide_banner -f h264 -i "$work/q$1.264" -c copy -bsf:v trace_headers -f null - 2>&1 |
    awk '/ pic_init_qp_minus26 / { init = $NF } / slice_type / { type = $NF }
         / slice_qp_delta / { if (type % 5 == 2) print 26 + init + $NF }' | sort -u | paste -sd' ')
  [ "$qps" = "$2" ] || fail "quality $1 codes the I slices at QP '$qps', not $2"
done
echo "quality key: I slices at QP 50, 33, 24 and 15 for the qualities 0, 50, 75 and 100"

"$run" "$graph_host" -i "$(wine_path "$work/clip.avi")" -o "$(wine_path "$work/wrapper.264")" \
  --module "$(wine_path "$module")" --dmo standard --units "$(wine_path "$work/wrapper.units.txt")" \
  >"$work/wrapper.log" 2>&1 || fail "the graph host with the DMO wrapper failed: $(cat "$work/wrapper.log")"
tr -d '\r' <"$work/wrapper.units.txt" | cut -d' ' -f1 >"$work/wrapper.syncs.txt"
decodes "$work/wrapper.264" "$work/wrapper.syncs.txt" wrapper
# The splitter's times, one frame apart from 0, carried through the wrapper.
tr -d '\r' <"$work/wrapper.units.txt" | awk -v d=$duration '{ if ($2 != (NR - 1) * d || $3 != NR * d) { print "unit " NR ": " $0; bad = 1 } }
  END { exit bad }' >"$work/wrapper.times.txt" ||
  fail "the wrapper's units do not carry their frames' times: $(head -3 "$work/wrapper.times.txt")"
echo "DMO wrapper: $frames pictures, key frames at the sync points, every unit with its frame's times"
dmo advanced --advanced
cut -d' ' -f1 "$work/advanced.units.txt" >"$work/advanced.syncs.txt"
decodes "$work/advanced.264" "$work/advanced.syncs.txt"
# <unit list>: one unit per frame, each starting after the one before.
rising() {
  tr -d '\r' <"$1" | awk -v n=$frames 'NR > 1 && $2 <= last { print "unit " NR ": " $0; bad = 1 } { last = $2 }
    END { if (NR != n) { print NR " units"; bad = 1 } exit bad }' >"$1.rising.txt" ||
    fail "$1: the units' start times do not rise: $(head -3 "$1.rising.txt")"
}
rising "$work/advanced.units.txt"
echo "advanced: $frames pictures, key frames at the sync points, rising times"

"$run" "$graph_host" -i "$(wine_path "$work/clip.avi")" -o "$(wine_path "$work/wrapper-advanced.264")" \
  --module "$(wine_path "$module")" --dmo advanced --units "$(wine_path "$work/wrapper-advanced.units.txt")" \
  >"$work/wrapper-advanced.log" 2>&1 || fail "the graph host with the advanced DMO failed: $(cat "$work/wrapper-advanced.log")"
tr -d '\r' <"$work/wrapper-advanced.units.txt" | cut -d' ' -f1 >"$work/wrapper-advanced.syncs.txt"
decodes "$work/wrapper-advanced.264" "$work/wrapper-advanced.syncs.txt" wrapper
rising "$work/wrapper-advanced.units.txt"
echo "advanced DMO wrapper: $frames pictures, key frames at the sync points, rising times"
echo "check_dmo_streams: every stream decodes into $frames pictures"
