#!/usr/bin/env bash
# Rate control and the noise filter end to end through the test host: each
# case of the table codes 300 frames of a generator clip; the stream's bit
# rate must lie within the case's tolerance of its target, ffmpeg's decode
# must equal the host's reconstruction byte for byte, and the slice and
# macroblock QPs must be those the case names.
#   check_rate_control.sh <wine-run.sh> <swe_host.exe> <cases.txt> [name-pattern]
# With a pattern (an extended regular expression) only the cases whose
# names match run, so that ctest can run parts of the table side by side.
set -euo pipefail
run=$1
host=$2
table=$3
pattern=${4:-.}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

# shellcheck source=../support/generator_clips.sh
source "$(dirname "$0")/../support/generator_clips.sh"

frames=300
rate=25
failures=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

# The QP of every slice, one per line, from the slice headers.
slice_qps() {
  ffmpeg -hide_banner -nostdin -i "$1" -c copy -bsf:v trace_headers -f null - 2>&1 |
    awk '/pic_init_qp_minus26/ { init = $NF } /slice_qp_delta/ { print 26 + init + $NF }'
}

# Every macroblock's QP as the decoder sees it, one picture per line (one
# decoding thread, so that the pictures come out whole; the probe before the
# decode adds a few pictures again).
macroblock_qps() {
  ffmpeg -hide_banner -nostdin -threads 1 -debug qp -i "$1" -f null - 2>&1 |
    awk -v row="$2" '/New frame/ { if (p != "") print p; p = "" }
      { if (match($0, /\] [0-9]+$/) && length($NF) == 2 * row) p = p $NF } END { if (p != "") print p }'
}

# encode <tag> <args...>: the stream and reconstruction of the case's clip.
encode() {
  local tag=$1
  shift
  "$run" "$host" -i "$(winpath "$clipfile")" -o "$(winpath "$work/$tag.264")" --recon "$(winpath "$work/$tag.recon")" \
    --deblock-all "$@" 2>"$work/$tag.err" >/dev/null </dev/null
}

declare -A clips=()
run_case() {
  local size=${clip%%:*} kind=${clip#*:}
  local width=${size%x*} height=${size#*x}
  clipfile="$work/clip-$size-$kind.y4m"
  if [ -z "${clips[$clip]:-}" ]; then
    local graph
    graph=$(source_graph "$kind" "$size") || { fail "unknown clip '$clip'"; return 1; }
    ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$graph" -frames:v "$frames" -pix_fmt yuv420p \
      -f yuv4mpegpipe -y "$clipfile" || { fail "ffmpeg could not make the clip"; return 1; }
    clips[$clip]=1
  fi
  local opts=()
  [ "$rc" = - ] || opts+=(--rate-control "$rc")
  [ "$bitrate" = - ] || opts+=(--bitrate "$bitrate")
  # shellcheck disable=SC2206  # the arguments are words
  opts+=($args)
  local extra=()
  # shellcheck disable=SC2206
  [ "$feature" = - ] || extra=(${feature/=/ })
  if ! encode "$name" "${opts[@]}" "${extra[@]}"; then
    fail "the host failed: $(tr -d '\r' <"$work/$name.err" | grep -v 'frames coded' | head -3)"
    return 1
  fi
  if ! ffmpeg -hide_banner -loglevel error -nostdin -xerror -f h264 -i "$work/$name.264" -f rawvideo \
      -pix_fmt yuv420p -y "$work/$name.decoded" 2>"$work/$name.ffmpeg"; then
    fail "ffmpeg could not decode the stream: $(head -3 "$work/$name.ffmpeg")"
    return 1
  fi
  if ! cmp -s "$work/$name.recon" "$work/$name.decoded"; then
    fail "decoded pictures differ from the reconstruction ($(cmp "$work/$name.recon" "$work/$name.decoded" 2>&1 | head -1))"
    return 1
  fi
  local decoded_frames=$(( $(stat -c %s "$work/$name.decoded") / (width * height * 3 / 2) ))
  [ "$decoded_frames" -eq "$frames" ] || { fail "$decoded_frames frames decoded, not $frames"; return 1; }

  local bits=$(( $(stat -c %s "$work/$name.264") * 8 ))
  local measured=$(( bits * rate / frames ))
  local note="$measured bit/s"
  if [ "$bitrate" != - ]; then
    local off
    off=$(python3 -c "print(f'{$measured / $bitrate - 1:+.4f}')")
    note="$note ($off against $bitrate)"
    if [ "$tolerance" != - ] && ! python3 -c "import sys; sys.exit(abs($measured / $bitrate - 1) > $tolerance)"; then
      fail "the bit rate is $note, beyond $tolerance"
      return 1
    fi
  fi
  if [ "$qps" != - ]; then
    local first=${qps%%:*} rest=${qps#*:} seen
    seen=$(slice_qps "$work/$name.264" | awk -v f="$first" -v r="$rest" \
      'NR == 1 && $1 != f { print "picture 0 at " $1; exit } NR > 1 && $1 != r { print "picture " NR - 1 " at " $1; exit }')
    [ -z "$seen" ] || { fail "slice QPs: $seen, expected $qps"; return 1; }
  fi
  if [[ $checks == mbqps=* ]]; then
    local range=${checks#mbqps=} steps
    steps=$(macroblock_qps "$work/$name.264" $(( (width + 15) / 16 )) | python3 -c '
import sys
lo, hi = map(int, sys.argv[1].split(":"))
pictures = [line.strip() for line in sys.stdin if line.strip()]
moved = 0
for n, p in enumerate(pictures):
    qps = [int(p[i:i + 2]) for i in range(0, len(p), 2)]
    moved += len(set(qps)) > 1
    if min(qps) < lo or max(qps) > hi:
        print(f"picture {n}: QPs {min(qps)} to {max(qps)}, outside {lo} to {hi}")
        sys.exit()
if len(pictures) < int(sys.argv[2]): print(f"{len(pictures)} pictures of macroblock QPs")
elif moved < len(pictures) // 2: print(f"the QP moves in {moved} pictures only")' "$range" "$frames")
    [ -z "$steps" ] || { fail "macroblock QPs: $steps"; return 1; }
  fi
  if [ "$feature" != - ]; then
    encode "$name.without" "${opts[@]}" || { fail "the host failed without $feature"; return 1; }
    if cmp -s "$work/$name.264" "$work/$name.without.264"; then
      fail "${feature/=/ } does not change the stream"
      return 1
    fi
  fi
  echo "ok   $name: $note"
}

while read -r name clip rc bitrate tolerance qps checks feature args; do
  case $name in '' | '#'*) continue ;; esac
  [[ $name =~ $pattern ]] || continue
  run_case || true
done <"$table"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
