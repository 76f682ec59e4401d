#!/usr/bin/env bash
# Entropy-coder benchmark, run by hand: the test host with CAVLC and with
# CABAC on the same clip and settings (I pictures, and P pictures after one
# key picture) at several QPs, beside Debian's x264 at preset veryfast (CABAC,
# one thread, constant QP, the same picture pattern). Prints one markdown table
# with frames per second, bit rate, PSNR-Y and CABAC's rate saving over CAVLC.
#   bench/entropy_bench.sh [build-folder]
# Environment: FRAMES (default 30), SIZE (1280x720), QPS ("22 26 30 34"),
# SOURCE (lavfi generator, default testsrc2, which moves), REPEAT (2): each
# encode runs that often and its best fps counts.
# Our encoder runs under Wine and its fps is the host's own --time (the
# encoder's calls only: the host reads each picture straight into the
# encoder's frame, so they hold no copy of the input); x264 runs natively and
# its fps is the one it reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
frames=${FRAMES:-30}
size=${SIZE:-1280x720}
qps=${QPS:-22 26 30 34}
source=${SOURCE:-testsrc2}
repeat=${REPEAT:-2}
rate=25

# Reuse a running set-up of this build folder; otherwise start one and end it.
if [ ! -s "$build/session.pids" ]; then
  "$root/tools/setup.sh" "$build" >/dev/null
  trap '"$root/tools/teardown.sh" "$build"' EXIT
fi
"$root/tools/build.sh" "$build" >/dev/null
host="$build/tools/swe_host/swe_host.exe"

# x264 only as an outside comparison here.
if ! command -v x264 >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends x264 >/dev/null
fi

work="$build/bench-entropy"
mkdir -p "$work"
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }
clip="$work/$source-$size-$frames.y4m"
[ -f "$clip" ] || ffmpeg -v error -y -f lavfi -i "$source=size=$size:rate=$rate" -frames:v "$frames" -pix_fmt yuv420p "$clip"

kbits() {  # stream -> kbit/s at the clip's rate
  awk -v b="$(stat -c %s "$1")" -v n="$frames" -v r="$rate" 'BEGIN { printf "%.0f", b * 8 / 1000 / (n / r) }'
}
psnr_y() {  # ffmpeg's decode of a stream against the clip
  ffmpeg -nostats -hide_banner -i "$1" -i "$clip" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) .*/\1/p' | tail -n 1 | awk '{ printf "%.2f", $1 }'
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0 ? b : a) }'; }
row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }

ours() {  # <stream> <host options...>; prints "fps"
  local stream=$1
  shift
  local fps=0
  for _ in $(seq "$repeat"); do
    "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" -o "$(winpath "$stream")" --cpu sse3 --slices 1 --time "$@" \
      2>"$work/host.txt" || { cat "$work/host.txt" >&2; exit 1; }
    fps=$(best "$fps" "$(sed -n 's/.*encode time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$work/host.txt")")
  done
  printf %.1f "$fps"
}
theirs() {  # <stream> <x264 options...>; prints "fps"
  local stream=$1
  shift
  local fps=0
  for _ in $(seq "$repeat"); do
    x264 --preset veryfast --tune psnr --threads 1 "$@" -o "$stream" "$clip" 2>"$work/x264.txt" ||
      { cat "$work/x264.txt" >&2; exit 1; }
    fps=$(best "$fps" "$(sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p' "$work/x264.txt")")
  done
  printf %.1f "$fps"
}

rows=()
for pattern in intra ippp; do
  if [ "$pattern" = intra ]; then
    opts=(--gop 1)
    xopts=(--keyint 1)
  else
    opts=(--gop 0 --bframes 0)
    xopts=(--keyint infinite --bframes 0)
  fi
  for qp in $qps; do
    base="$work/$pattern-qp$qp"
    fps_cavlc=$(ours "$base-cavlc.264" "${opts[@]}" --qp "$qp" --entropy cavlc)
    fps_cabac=$(ours "$base-cabac.264" "${opts[@]}" --qp "$qp" --entropy cabac)
    fps_x264=$(theirs "$base-x264.264" "${xopts[@]}" --qp "$qp")
    rate_cavlc=$(kbits "$base-cavlc.264")
    rate_cabac=$(kbits "$base-cabac.264")
    saving=$(awk -v a="$(stat -c %s "$base-cavlc.264")" -v b="$(stat -c %s "$base-cabac.264")" \
      'BEGIN { printf "%.1f %%", 100 * (a - b) / a }')
    rows+=("$(row "$pattern" "$qp" "ours, CAVLC" "$fps_cavlc" "$rate_cavlc" "$(psnr_y "$base-cavlc.264")" "")")
    rows+=("$(row "$pattern" "$qp" "ours, CABAC" "$fps_cabac" "$rate_cabac" "$(psnr_y "$base-cabac.264")" "$saving")")
    rows+=("$(row "$pattern" "$qp" "x264 veryfast" "$fps_x264" "$(kbits "$base-x264.264")" "$(psnr_y "$base-x264.264")" "")")
  done
done

echo "Clip: ffmpeg lavfi $source, $size, $frames frames at $rate fps, 4:2:0."
echo "Ours: swe_host --cpu sse3 --slices 1 --qp N, CAVLC or CABAC; intra: --gop 1; ippp: --gop 0 --bframes 0."
echo "x264: $(x264 --version 2>/dev/null | head -n 1), --preset veryfast --tune psnr --threads 1 --qp N (CABAC), the same pictures."
echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "fps: best of $repeat runs; PSNR: ffmpeg's psnr filter on its decode against the clip; saving: CABAC's bytes against CAVLC's."
echo
row pictures QP encoder fps kbit/s "PSNR Y (dB)" "CABAC saving"
row --- ---: --- ---: ---: ---: ---:
printf '%s\n' "${rows[@]}"
