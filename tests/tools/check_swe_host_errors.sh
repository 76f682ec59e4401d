#!/usr/bin/env bash
# Runs swe_host on missing, malformed and non-4:2:0 input and on bad options:
# each must fail with its exit code and a message naming the fault.
#   check_swe_host_errors.sh <wine-run.sh> <swe_host.exe>
set -euo pipefail
run=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }
# shellcheck source=../support/generator_clips.sh
source "$(dirname "$0")/../support/generator_clips.sh"
failures=0

# expect <name> <exit code> <text in stderr> <args...>
expect() {
  local name=$1 code=$2 text=$3
  shift 3
  local got=0
  "$run" "$host" "$@" >"$work/out.txt" 2>"$work/err.txt" || got=$?
  if [[ $got -ne $code ]] || ! grep -qF -- "$text" "$work/err.txt"; then
    echo "FAIL $name: exit $got (want $code), stderr:"; sed 's/^/  /' "$work/err.txt"
    echo "  (want text: $text)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames 3 -pix_fmt yuv420p "$work/good.y4m"
ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames 1 -pix_fmt yuv422p "$work/c422.y4m"
# Two whole frames and half of the third.
head -c $(( $(stat -c %s "$work/good.y4m") - 20000 )) "$work/good.y4m" >"$work/truncated.y4m"
printf 'this is no y4m file\n' >"$work/garbage.y4m"
# A frame whose marker is missing: the stream header, then bare samples.
{ head -n 1 "$work/good.y4m"; head -c 38016 /dev/zero; } >"$work/nomarker.y4m"

out=$(winpath "$work/out.264")
expect missing_file     1 "cannot open input file" -i "$(winpath "$work/none.y4m")" -o "$out"
expect garbage_file     1 "does not start with \"YUV4MPEG2\"" -i "$(winpath "$work/garbage.y4m")" -o "$out"
expect colour_422       1 "unsupported colour space 'C422'" -i "$(winpath "$work/c422.y4m")" -o "$out"
expect no_frame_marker  1 "frame 0 does not start with the marker \"FRAME\"" -i "$(winpath "$work/nomarker.y4m")" -o "$out"
expect bad_qp           2 "bad value '60' for --qp" -i "$(winpath "$work/good.y4m")" -o "$out" --qp 60
expect unknown_option   2 "unknown option '--turbo'" -i "$(winpath "$work/good.y4m")" -o "$out" --turbo 1
expect no_input_option  2 "no input file" -o "$out"

# A truncated frame fails with its number.
got=0
"$run" "$host" -i "$(winpath "$work/truncated.y4m")" -o "$out" --gop 1 >/dev/null 2>"$work/err.txt" || got=$?
if [[ $got -eq 1 ]] && grep -qF "frame 2 is truncated" "$work/err.txt"; then
  echo "ok   truncated_frame"
else
  echo "FAIL truncated_frame: exit $got"; sed 's/^/  /' "$work/err.txt"; failures=$((failures + 1))
fi

# A good clip of I pictures is coded; ffmpeg decodes the stream to exactly the
# reconstruction the host wrote.
got=0
"$run" "$host" -i "$(winpath "$work/good.y4m")" -o "$out" --gop 1 --recon "$(winpath "$work/recon.yuv")" \
  >/dev/null 2>"$work/err.txt" || got=$?
if [[ $got -eq 0 ]] && ffmpeg -v error -xerror -i "$work/out.264" -f rawvideo -pix_fmt yuv420p -y "$work/decoded.yuv" &&
   cmp -s "$work/decoded.yuv" "$work/recon.yuv" && [[ $(stat -c %s "$work/recon.yuv") -eq $((176 * 144 * 3 / 2 * 3)) ]]; then
  echo "ok   good_clip"
else
  echo "FAIL good_clip: exit $got"; sed 's/^/  /' "$work/err.txt"; failures=$((failures + 1))
fi

# Every forced processor slot codes the same stream, and --time reports the
# encode's own time.
slots_ok=1
for slot in generic sse sse2 sse3; do
  got=0
  "$run" "$host" -i "$(winpath "$work/good.y4m")" -o "$(winpath "$work/$slot.264")" --gop 1 --cpu "$slot" --time \
    >/dev/null 2>"$work/err.txt" || got=$?
  if [[ $got -ne 0 ]] || ! grep -qE "encode time [0-9.]+ s, [0-9.]+ frames/s; loop time [0-9.]+ s, [0-9.]+ frames/s" "$work/err.txt" ||
     ! cmp -s "$work/$slot.264" "$work/out.264"; then
    echo "FAIL slot_$slot: exit $got"; sed 's/^/  /' "$work/err.txt"; slots_ok=0
  fi
done
if [[ $slots_ok -eq 1 ]]; then echo "ok   slots_agree"; else failures=$((failures + 1)); fi

# The same with CABAC I and P pictures, on noise at QP 0, where macroblocks
# are coded again at higher QPs and as I_PCM between two arithmetic codes.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$(source_graph noise 64x48)" -frames:v 3 -pix_fmt yuv420p \
  -f yuv4mpegpipe -y "$work/noise.y4m"
cabac_ok=1
for slot in generic sse sse2 sse3; do
  got=0
  "$run" "$host" -i "$(winpath "$work/noise.y4m")" -o "$(winpath "$work/cabac-$slot.264")" --gop 0 --bframes 0 \
    --qp 0 --entropy cabac --slices 2 --cpu "$slot" --stats >"$work/stats.txt" 2>"$work/err.txt" || got=$?
  if [[ $got -ne 0 ]] || ! grep -q 'pcm=[1-9]' "$work/stats.txt" ||
     { [[ $slot != generic ]] && ! cmp -s "$work/cabac-$slot.264" "$work/cabac-generic.264"; }; then
    echo "FAIL cabac_slot_$slot: exit $got $(tr -d '\r' <"$work/stats.txt")"; sed 's/^/  /' "$work/err.txt"; cabac_ok=0
  fi
done
if [[ $cabac_ok -eq 1 ]]; then echo "ok   cabac_slots_agree"; else failures=$((failures + 1)); fi

# The same with CAVLC P pictures over every search level's kind of work: two
# objects leaving the frame, four references, the exhaustive level and the
# diamond search, deblocked.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$(source_graph leave 176x144)" -frames:v 5 -pix_fmt yuv420p \
  -f yuv4mpegpipe -y "$work/leave.y4m"
p_ok=1
for slot in generic sse sse2 sse3; do
  for level in 2 1; do
    got=0
    "$run" "$host" -i "$(winpath "$work/leave.y4m")" -o "$(winpath "$work/p$level-$slot.264")" --gop 0 --bframes 0 \
      --refs 4 --me-level "$level" --me-method $((level == 2 ? 3 : 0)) --search-range 16,16 --deblock on \
      --cpu "$slot" >/dev/null 2>"$work/err.txt" || got=$?
    if [[ $got -ne 0 ]] || { [[ $slot != generic ]] && ! cmp -s "$work/p$level-$slot.264" "$work/p$level-generic.264"; }; then
      echo "FAIL p_slot_${slot}_level$level: exit $got"; sed 's/^/  /' "$work/err.txt"; p_ok=0
    fi
  done
done
if [[ $p_ok -eq 1 ]]; then echo "ok   p_slots_agree"; else failures=$((failures + 1)); fi

# And with the High profile's 8x8 transform and scaling matrices, in both
# entropy coders.
high_ok=1
for slot in generic sse sse2 sse3; do
  for entropy in cavlc cabac; do
    got=0
    "$run" "$host" -i "$(winpath "$work/leave.y4m")" -o "$(winpath "$work/h$entropy-$slot.264")" --gop 0 --bframes 0 \
      --refs 2 --profile high --transform-8x8 --scaling-matrix --entropy "$entropy" --qp 22 --deblock on \
      --cpu "$slot" >/dev/null 2>"$work/err.txt" || got=$?
    if [[ $got -ne 0 ]] || { [[ $slot != generic ]] && ! cmp -s "$work/h$entropy-$slot.264" "$work/h$entropy-generic.264"; }; then
      echo "FAIL high_slot_${slot}_$entropy: exit $got"; sed 's/^/  /' "$work/err.txt"; high_ok=0
    fi
  done
done
if [[ $high_ok -eq 1 ]]; then echo "ok   high_slots_agree"; else failures=$((failures + 1)); fi

# Monochrome pictures (the High profile): luma only, which ffmpeg decodes to
# the reconstruction's luma (its chroma planes are 128, ours untouched).
mono_ok=1
for entropy in cavlc cabac; do
  got=0
  "$run" "$host" -i "$(winpath "$work/leave.y4m")" -o "$(winpath "$work/mono-$entropy.264")" \
    --recon "$(winpath "$work/mono-$entropy.yuv")" --gop 3 --bframes 0 --profile high --monochrome --transform-8x8 \
    --entropy "$entropy" --qp 26 --deblock on --deblock-all >/dev/null 2>"$work/err.txt" || got=$?
  if [[ $got -ne 0 ]] ||
     ! ffmpeg -hide_banner -loglevel error -nostdin -xerror -f h264 -i "$work/mono-$entropy.264" -f rawvideo \
       -pix_fmt yuv420p -y "$work/mono-$entropy.decoded" ||
     ! python3 - "$work/mono-$entropy.yuv" "$work/mono-$entropy.decoded" <<'PY'
import sys
luma, frame = 176 * 144, 176 * 144 * 3 // 2
ours, theirs = (open(name, "rb").read() for name in sys.argv[1:])
count = len(ours) // frame
sys.exit(not (count == 5 and len(theirs) == len(ours) and
              all(ours[i * frame:i * frame + luma] == theirs[i * frame:i * frame + luma] for i in range(count))))
PY
  then
    echo "FAIL monochrome_$entropy: exit $got"; sed 's/^/  /' "$work/err.txt"; mono_ok=0
  fi
done
if [[ $mono_ok -eq 1 ]]; then echo "ok   monochrome_decodes"; else failures=$((failures + 1)); fi

# B pictures (CABAC, temporal direct, implicit weights, 4x4 partitions, a
# reference B picture) give one stream in all four slots.
b_ok=1
for slot in generic sse sse2 sse3; do
  got=0
  "$run" "$host" -i "$(winpath "$work/leave.y4m")" -o "$(winpath "$work/b-$slot.264")" --gop 0 --bframes 2 \
    --b-reference --refs 3 --me-level 2 --search-range 16,16 --direct temporal --bipred implicit --entropy cabac \
    --deblock on --cpu "$slot" >/dev/null 2>"$work/err.txt" || got=$?
  if [[ $got -ne 0 ]] || { [[ $slot != generic ]] && ! cmp -s "$work/b-$slot.264" "$work/b-generic.264"; }; then
    echo "FAIL b_slot_$slot: exit $got"; sed 's/^/  /' "$work/err.txt"; b_ok=0
  fi
done
if [[ $b_ok -eq 1 ]]; then echo "ok   b_slots_agree"; else failures=$((failures + 1)); fi

# Interlaced pictures (field pairs with B pictures, CABAC, temporal direct,
# 4x4 partitions; field pairs with super compression) give one stream in all
# four slots.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$(source_graph interlacedleave 176x144)" -frames:v 5 \
  -pix_fmt yuv420p -f yuv4mpegpipe -y "$work/woven.y4m"
il_ok=1
for structure in "--structure field" "--super-compression"; do
  tag=${structure##*-}
  for slot in generic sse sse2 sse3; do
    got=0
    # shellcheck disable=SC2086  # the structure option is two words or one
    "$run" "$host" -i "$(winpath "$work/woven.y4m")" -o "$(winpath "$work/il-$tag-$slot.264")" --gop 0 --bframes 1 \
      --refs 2 --me-level 2 --search-range 16,16 --direct temporal --entropy cabac --deblock on $structure \
      --cpu "$slot" >/dev/null 2>"$work/err.txt" || got=$?
    if [[ $got -ne 0 ]] || { [[ $slot != generic ]] && ! cmp -s "$work/il-$tag-$slot.264" "$work/il-$tag-generic.264"; }; then
      echo "FAIL interlace_slot_${slot}_$tag: exit $got"; sed 's/^/  /' "$work/err.txt"; il_ok=0
    fi
  done
done
# MBAFF I, P and B frames: each pair's field decision, field and frame
# motion down to 4x4 partitions on two references, direct prediction
# (spatial with CAVLC, temporal with CABAC), the mixed edges and both entropy
# coders give one stream in all four slots.
for entropy in cavlc cabac; do
  direct=spatial
  [[ $entropy == cabac ]] && direct=temporal
  for slot in generic sse sse2 sse3; do
    got=0
    "$run" "$host" -i "$(winpath "$work/woven.y4m")" -o "$(winpath "$work/mbaff-$entropy-$slot.264")" --gop 0 \
      --bframes 1 --direct "$direct" --refs 2 --me-level 2 --search-range 16,16 --structure mbaff \
      --entropy "$entropy" --qp 24 --deblock on --cpu "$slot" >/dev/null 2>"$work/err.txt" || got=$?
    if [[ $got -ne 0 ]] ||
       { [[ $slot != generic ]] && ! cmp -s "$work/mbaff-$entropy-$slot.264" "$work/mbaff-$entropy-generic.264"; }; then
      echo "FAIL mbaff_slot_${slot}_$entropy: exit $got"; sed 's/^/  /' "$work/err.txt"; il_ok=0
    fi
  done
done
if [[ $il_ok -eq 1 ]]; then echo "ok   interlace_slots_agree"; else failures=$((failures + 1)); fi

[[ $failures -eq 0 ]]
