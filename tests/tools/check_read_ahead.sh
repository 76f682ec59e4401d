#!/usr/bin/env bash
# swe_host --read-ahead reads and loads each frame on a thread of its own
# beside the coding and writes the stream on another: the stream, the
# reconstruction, the exit code and the messages must be those of the host
# that does all of it on its coding thread,
# at the end of a clip shorter than the GOP, with B pictures left waiting at
# the end, with a frame limit, with slices and forced key pictures, at a
# size whose frames have right and bottom margins (frames are reused in
# another order), in length-prefixed packaging (RTP packets start from a
# random sequence number, so two RTP runs differ anyway), for a one-frame
# clip and for a truncated clip.
#   check_read_ahead.sh <wine-run.sh> <swe_host.exe>
set -euo pipefail
run=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }
# shellcheck source=../support/generator_clips.sh
source "$(dirname "$0")/../support/generator_clips.sh"
failures=0

clip() {  # <name> <source> <WxH> <frames>
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$(source_graph "$2" "$3")" -frames:v "$4" \
    -pix_fmt yuv420p -f yuv4mpegpipe -y "$work/$1.y4m"
}
clip pan pan 176x144 12
clip odd leave 90x70 9
clip one testsrc 176x144 1
# Eleven whole frames and part of the twelfth.
head -c $(( $(stat -c %s "$work/pan.y4m") - 20000 )) "$work/pan.y4m" >"$work/truncated.y4m"

# same <name> <clip> <options...>: both hosts' exit codes, stderr, streams
# and reconstructions agree.
same() {
  local name=$1 input=$2
  shift 2
  local mode code
  for mode in serial ahead; do
    local extra=()
    [[ $mode == ahead ]] && extra=(--read-ahead)
    code=0
    "$run" "$host" -i "$(winpath "$work/$input.y4m")" -o "$(winpath "$work/$name-$mode.264")" \
      --recon "$(winpath "$work/$name-$mode.yuv")" "$@" "${extra[@]}" >/dev/null 2>"$work/$name-$mode.err" || code=$?
    echo "$code" >"$work/$name-$mode.code"
  done
  local part
  for part in code err 264 yuv; do
    if ! cmp -s "$work/$name-serial.$part" "$work/$name-ahead.$part"; then
      echo "FAIL $name: the $part differs with --read-ahead"
      sed 's/^/  serial: /' "$work/$name-serial.err"
      sed 's/^/  ahead:  /' "$work/$name-ahead.err"
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok   $name (exit $(cat "$work/$name-serial.code"), $(stat -c %s "$work/$name-serial.264") bytes)"
}

same shorter_than_gop pan --gop 60 --bframes 0 --deblock on
same b_left_at_end    pan --gop 60 --bframes 2 --b-reference --refs 2 --entropy cabac
same frame_limit      pan --gop 4 --bframes 1 --frames 7
same slices_and_keys  pan --gop 60 --bframes 0 --slices 4 --key-frames 3,8
same margins          odd --gop 60 --bframes 1 --refs 3 --deblock on
same length_prefixed  pan --gop 60 --bframes 0 --packaging len4 --slices 2
same one_frame        one --gop 60 --bframes 2
same truncated        truncated --gop 60 --bframes 0

# The truncated clip fails with the frame's number and codes the frames before it.
if [[ $(cat "$work/truncated-ahead.code") -ne 1 ]] || ! grep -qF "frame 11 is truncated" "$work/truncated-ahead.err"; then
  echo "FAIL truncated_message: exit $(cat "$work/truncated-ahead.code")"; sed 's/^/  /' "$work/truncated-ahead.err"
  failures=$((failures + 1))
fi
# The whole clip comes out: twelve reconstructed frames.
if [[ $(stat -c %s "$work/shorter_than_gop-ahead.yuv") -ne $((176 * 144 * 3 / 2 * 12)) ]] ||
   [[ $(stat -c %s "$work/b_left_at_end-ahead.yuv") -ne $((176 * 144 * 3 / 2 * 12)) ]]; then
  echo "FAIL whole_clip: the reconstructions are not twelve frames"; failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "all read-ahead cases agree"
