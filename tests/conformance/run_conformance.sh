#!/usr/bin/env bash
# Runs the conformance cases of one group: each clip from ffmpeg's generators
# is encoded by the test host under Wine, decoded by ffmpeg (-xerror), and the
# decoded pictures must equal the host's reconstruction byte for byte; ffprobe
# must see the frames and picture types the case expects, every slice must
# carry the case's QP, and the engine counters the case names must have moved.
# Cases with P pictures must also keep every reference read inside the
# replicated border and every 8x8 block on one reference index; a table with
# a bframes column codes that many B pictures between references, and one
# with a structure column codes field pairs (field; fieldsc with the second
# field of each P pair skipped, the super compression) or MBAFF frames.
#   run_conformance.sh <wine-run.sh> <swe_host.exe> <cases.txt> <group>
# The table names its columns in a line "# columns: name group ..."; without
# one they are those of the intra table (cases.txt).
set -euo pipefail
run=$1
host=$2
table=$3
group=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

# shellcheck source=../support/generator_clips.sh
source "$(dirname "$0")/../support/generator_clips.sh"

# The stream as ffprobe sees it: one letter per frame (K key I, I, P, B).
picture_letters() {
  ffprobe -v error -show_entries frame=key_frame,pict_type -of csv=p=0 "$1" |
    tr -d '\r' | while IFS=, read -r key type; do
      if [ "$key" = 1 ] && [ "$type" = I ]; then printf K; else printf %s "$type"; fi
    done
}

# The QP of every slice of the stream, one per line, from its headers.
slice_qps() {
  ffmpeg -hide_banner -nostdin -i "$1" -c copy -bsf:v trace_headers -f null - 2>&1 |
    awk '/pic_init_qp_minus26/ { init = $NF } /slice_qp_delta/ { print 26 + init + $NF }'
}

# Crops raw 4:2:0 pictures of the coded display size to the clip's size (a
# 4:2:0 stream crops in steps of 2, so an odd-sized clip is shown one sample
# larger); ffmpeg's crop filter would round odd sizes down.
crop_yuv420() {
  python3 - "$@" <<'PY'
import sys
src, dst, w0, h0, w, h = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
planes = [(w0, h0, w, h), ((w0 + 1) // 2, (h0 + 1) // 2, (w + 1) // 2, (h + 1) // 2)]
planes.append(planes[1])
frame = sum(pw * ph for pw, ph, _, _ in planes)
data = open(src, "rb").read()
with open(dst, "wb") as out:
    for at in range(0, len(data) - frame + 1, frame):
        for pw, ph, cw, ch in planes:
            for row in range(ch):
                out.write(data[at + row * pw : at + row * pw + cw])
            at += pw * ph
PY
}

declare -A skips=()
while read -r word name reason; do
  [ "$word" = skip ] && skips[$name]=$reason
done <"$table"

failures=0
passed=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

# One case; returns non-zero (after fail) at its first fault.
run_case() {
  local width=${size%x*} height=${size#*x}
  local frames=${#pictures}
  local base="$work/$name"
  local graph
  graph=$(source_graph "$clip" "$size") || { fail "unknown clip '$clip'"; return 1; }
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$graph" -frames:v "$frames" -pix_fmt yuv420p \
    -f yuv4mpegpipe -y "$base.y4m" || { fail "ffmpeg could not make the clip"; return 1; }
  # Some generators round odd sizes down (testsrc2 makes 174x96 of 175x97).
  local made
  made=$(head -n 1 "$base.y4m" | awk '{ print substr($2, 2) "x" substr($3, 2) }')
  [ "$made" = "$size" ] || { fail "$clip makes ${made}, not $size: choose another clip"; return 1; }

  # Every picture filtered as the decoder filters it.
  local opts=(--stats --deblock-all --cpu "$cpu" --bframes 0)
  if [ -z "$pattern" ]; then
    opts+=(--gop 1)
  else
    # gN: a key picture every N (0: the first only); iM: every M-th key
    # picture an IDR picture; kA+B: input frames A and B forced to be keys.
    local gop=${pattern#g}
    gop=${gop%%[ik]*}
    opts+=(--gop "$gop")
    [[ $pattern =~ i([0-9]+) ]] && opts+=(--idr-interval "${BASH_REMATCH[1]}")
    [[ $pattern =~ k([0-9+]+) ]] && opts+=(--key-frames "${BASH_REMATCH[1]//+/,}")
    opts+=(--me-method "$method" --me-level "$level" --refs "$refs")
  fi
  [ -z "$bframes" ] || opts+=(--bframes "$bframes")
  case $structure in
    "" | frame) ;;
    field | mbaff) opts+=(--structure "$structure") ;;
    fieldsc) opts+=(--super-compression) ;;
    *) fail "unknown structure '$structure'"; return 1 ;;
  esac
  # The parameter record stops at QP 50: QP 51 comes from the rate
  # controller at a bit rate too low for any higher quality (100 bits per
  # second is that even for one macroblock a picture).
  if [ "$qp" = 51 ]; then opts+=(--bitrate 100); else opts+=(--qp "$qp"); fi
  case $slices in
    bytes:*) opts+=(--slice-bytes "${slices#bytes:}") ;;
    *) opts+=(--slices "$slices") ;;
  esac
  local idc offa=0 offb=0
  IFS=: read -r idc offa offb <<<"$deblock"
  offa=${offa:-0}
  offb=${offb:-0}
  case $idc in
    off) opts+=(--deblock off) ;;
    on) opts+=(--deblock on) ;;
    idc2) opts+=(--deblock no-across-slices) ;;
    *) fail "unknown deblocking '$deblock'"; return 1 ;;
  esac
  opts+=(--deblock-alpha "$offa" --deblock-beta "$offb")
  # shellcheck disable=SC2206  # the extra arguments are words
  [ "$args" = - ] || opts+=($args)

  local stats
  if ! stats=$("$run" "$host" -i "$(winpath "$base.y4m")" -o "$(winpath "$base.264")" \
      --recon "$(winpath "$base.recon")" "${opts[@]}" 2>"$base.err" | tr -d '\r'); then
    fail "the host failed: $(tr -d '\r' <"$base.err" | grep -v 'frames coded' | head -3)"
    return 1
  fi
  local frame_bytes=$(( width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2) ))
  if [ "$(stat -c %s "$base.recon")" -ne $((frames * frame_bytes)) ]; then
    fail "the reconstruction holds $(stat -c %s "$base.recon") bytes, not $frames pictures"
    return 1
  fi
  if ! ffmpeg -hide_banner -loglevel error -nostdin -xerror -f h264 -i "$base.264" -f rawvideo -pix_fmt yuv420p \
      -y "$base.decoded" 2>"$base.ffmpeg"; then
    fail "ffmpeg could not decode the stream: $(head -3 "$base.ffmpeg")"
    return 1
  fi
  local shown
  shown=$(ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 "$base.264" | tr -d '\r')
  # Interlaced streams crop in steps of 4 rows (2 of each field): the shown
  # height is the clip's rounded up to a multiple of 4.
  local unit=1
  case $structure in field | fieldsc | mbaff) unit=3 ;; esac
  if [ "$shown" != "$(( (width + 1) & ~1 ))x$(( (height + unit) & ~unit ))" ]; then
    fail "ffprobe shows ${shown}, the clip is $size"
    return 1
  fi
  if [ "$shown" != "$size" ]; then
    crop_yuv420 "$base.decoded" "$base.cropped" "${shown%x*}" "${shown#*x}" "$width" "$height"
    mv "$base.cropped" "$base.decoded"
  fi
  if ! cmp -s "$base.recon" "$base.decoded"; then
    fail "decoded pictures differ from the reconstruction ($(cmp "$base.recon" "$base.decoded" 2>&1 | head -1))"
    return 1
  fi
  local seen
  seen=$(picture_letters "$base.264")
  if [ "$seen" != "$pictures" ]; then
    fail "ffprobe sees pictures '$seen', expected '$pictures'"
    return 1
  fi
  local qps
  qps=$(slice_qps "$base.264" | sort -u | tr '\n' ' ')
  if [ "$qps" != "$qp " ]; then
    fail "slice QPs '$qps', expected $qp"
    return 1
  fi
  # The filter must have acted where its thresholds let it (indexA and
  # indexB of 16 or more): a decoder that skips it must then see other
  # pictures, so the comparison above proves the encoder filtered. Noise
  # may leave it nothing to smooth (every step beyond alpha or beta), so
  # its clips prove nothing either way.
  if [ "$idc" != off ] && [ "$clip" != noise ] && [ $((qp + 2 * offa)) -ge 16 ] && [ $((qp + 2 * offb)) -ge 16 ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -skip_loop_filter all -f h264 -i "$base.264" -f rawvideo \
      -pix_fmt yuv420p -y "$base.unfiltered"
    if [ "$shown" != "$size" ]; then
      crop_yuv420 "$base.unfiltered" "$base.cropped" "${shown%x*}" "${shown#*x}" "$width" "$height"
      mv "$base.cropped" "$base.unfiltered"
    fi
    if cmp -s "$base.recon" "$base.unfiltered"; then
      fail "the loop filter changed nothing"
      return 1
    fi
  fi
  local sliceCount
  sliceCount=$(slice_qps "$base.264" | wc -l)
  stats="$stats slices=$sliceCount"
  local needs=$require
  [ -n "$pattern" ] && needs="${needs#-},overreach=0,refmix=0"
  needs=${needs#,}
  if [ "$needs" != - ]; then
    local need event bound value
    for need in ${needs//,/ }; do
      event=${need%%[>=]*}
      bound=${need#"$event"}
      value=$(sed -n "s/.*\b$event=\([0-9]*\).*/\1/p" <<<"$stats")
      if [ -z "$value" ]; then
        fail "no counter '$event' in: $stats"
        return 1
      fi
      case $bound in
        "") [ "$value" -gt 0 ] ;;
        ">"*) [ "$value" -gt "${bound#>}" ] ;;
        "="*) [ "$value" -eq "${bound#=}" ] ;;
      esac || { fail "expected $need; $stats"; return 1; }
    done
  fi
  echo "ok   $name: bit-exact, $pictures ($(stat -c %s "$base.264") bytes; ${stats#stats: })"
  passed=$((passed + 1))
  rm -f "$base".*
}

# The columns of the table, by name.
columns=(name group size qp slices deblock cpu clip pictures require args)
header=$(sed -n 's/^# columns: *//p' "$table" | head -n 1)
[ -z "$header" ] || read -r -a columns <<<"$header"

cases=0
while read -r -a cells; do
  case ${cells[0]:-} in "" | "#"* | skip) continue ;; esac
  name= case_group= size= qp= slices= deblock= cpu= clip= pictures= require= args= pattern= method= level= refs= bframes=
  structure=
  for i in "${!columns[@]}"; do
    column=${columns[$i]}
    [ "$column" = group ] && column=case_group
    if [ "$column" = args ]; then
      args="${cells[*]:$i}"
      break
    fi
    printf -v "$column" %s "${cells[$i]:-}"
  done
  [ "$case_group" = "$group" ] || continue
  cases=$((cases + 1))
  if [ -n "${skips[$name]+x}" ]; then
    echo "SKIP $name: ${skips[$name]}"
    continue
  fi
  run_case || true
done <"$table"

if [ "$cases" -eq 0 ]; then
  echo "no cases in group '$group'"
  exit 1
fi
echo "conformance $group: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
