#!/usr/bin/env bash
# Encoder benchmark, run by hand, in four parts (SECTIONS, default "intra
# ippp ibbp high"):
# - intra: frames per second, bit rate and PSNR of the test host per
#   processor slot on a 1280x720 and a 1920x1080 clip, and of Debian's x264
#   (intra only, at the bit rate of our 1-slice stream) on the same clips;
# - ippp: I then P pictures (one key picture in 60) at four QPs on a 1080p
#   camera pan, ours with 1, 4 and 8 slices beside x264 at preset veryfast
#   with one thread (--tune psnr, constant QP, the same GOP), with the
#   Bjontegaard rate difference (ours against x264, PSNR-Y), the speed ratio,
#   and our IPPP stream at QP 26 against the same clip as I pictures;
# - ibbp: the same with two B pictures between the references (x264 with
#   --bframes 2, no adaptive placement, non-reference B pictures, the B QP
#   equal to the P QP as ours);
# - high: the High profile on the same clip, IPPP and IBBP, one slice, CABAC:
#   ours in Main, in High with the 8x8 transform, and with it and the
#   scaling matrices, beside x264 as above (its veryfast High profile has
#   the 8x8 transform and CABAC), with the Bjontegaard rate difference
#   against x264 and against our Main profile, and the speed ratio.
# Prints markdown tables.
#   bench/encode_bench.sh [build-folder]
# Environment: FRAMES (default 60), QP (26), SOURCE (lavfi generator of the
# intra part: mandelbrot, whose detail keeps a fair share of the blocks busy;
# testsrc2 is flatter), QPS (the ippp part's QPs, "22 26 30 34"), REPEAT (3):
# each encode runs that often and its best fps counts, as other work on the
# machine only ever slows a run down.
# Our encoder runs under Wine and its fps is the host's own --time (the
# encoder's calls only, no Wine start-up); x264 runs natively and its fps is
# the one it reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
frames=${FRAMES:-60}
qp=${QP:-26}
source=${SOURCE:-mandelbrot}
repeat=${REPEAT:-3}
sections=${SECTIONS:-intra ippp ibbp high}
qps=${QPS:-22 26 30 34}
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

work="$build/bench-encode"
mkdir -p "$work"
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

kbits() {  # stream bytes -> kbit/s at the clip's rate
  awk -v b="$(stat -c %s "$1")" -v n="$frames" -v r="$rate" 'BEGIN { printf "%.0f", b * 8 / 1000 / (n / r) }'
}
psnr() {  # "Y overall" of ffmpeg's decode of a stream against its source
  ffmpeg -nostats -hide_banner -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) .* average:\([0-9.inf]*\) .*/\1 \2/p' | tail -n 1 |
    awk '{ printf "%.2f %.2f\n", $1, $2 }'
}
row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0 ? b : a) }'; }

rows=()
sizes=1280x720\ 1920x1080
[[ " $sections " == *" intra "* ]] || sizes=
for size in $sizes; do
  clip="$work/$source-$size-$frames.y4m"
  [ -f "$clip" ] ||
    ffmpeg -v error -y -f lavfi -i "$source=size=$size:rate=$rate" -frames:v "$frames" -pix_fmt yuv420p "$clip"

  ours() {  # <label> <stream> <host options...>
    local label=$1 stream=$2
    shift 2
    local fps=0
    for _ in $(seq "$repeat"); do
      "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" -o "$(winpath "$stream")" --gop 1 --qp "$qp" --time "$@" \
        2>"$work/host.txt" || { cat "$work/host.txt" >&2; exit 1; }
      fps=$(best "$fps" "$(sed -n 's/.*encode time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$work/host.txt")")
    done
    read -r y all <<<"$(psnr "$stream" "$clip")"
    rows+=("$(row "$size" "ours (Wine)" "$label" "$(printf %.1f "$fps")" "$(kbits "$stream")" "$y" "$all")")
  }
  for slot in generic sse sse2 sse3; do
    ours "$slot, 1 slice" "$work/ours-$size-$slot.264" --cpu "$slot" --slices 1
  done
  ours "sse3, 4 slices" "$work/ours-$size-sse3-4.264" --cpu sse3 --slices 4
  target=$(kbits "$work/ours-$size-sse3.264")

  # Two passes put x264 on our bit rate; its fps is that of the second.
  theirs() {  # <label> <stream> <x264 options...>
    local label=$1 stream=$2
    shift 2
    local x=(x264 --keyint 1 --bitrate "$target" --stats "$work/x264.stats" "$@")
    "${x[@]}" --pass 1 -o /dev/null "$clip" >/dev/null 2>&1
    local fps=0
    for _ in $(seq "$repeat"); do
      "${x[@]}" --pass 2 -o "$stream" "$clip" 2>"$work/x264.txt" || { cat "$work/x264.txt" >&2; exit 1; }
      fps=$(best "$fps" "$(sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p' "$work/x264.txt")")
    done
    read -r y all <<<"$(psnr "$stream" "$clip")"
    rows+=("$(row "$size" "x264 (native)" "$label" "$(printf %.1f "$fps")" "$(kbits "$stream")" "$y" "$all")")
  }
  theirs "intra, $target kbit/s, threads auto" "$work/x264-$size.264"
  theirs "intra, $target kbit/s, 1 thread" "$work/x264-$size-t1.264" --threads 1
done

if [ -n "$sizes" ]; then
  echo "Clips: ffmpeg lavfi $source, $frames frames at $rate fps, 4:2:0."
  echo "Ours: swe_host --gop 1 --qp $qp (I pictures, CAVLC), one row per --cpu slot; x264: $(x264 --version 2>/dev/null | head -n 1), --keyint 1, 2-pass ABR at our 1-slice bit rate, preset medium."
  echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "fps: best of $repeat runs; PSNR: ffmpeg's psnr filter on its decode of the stream against the clip."
  echo
  row clip encoder settings fps kbit/s "PSNR Y (dB)" "PSNR all (dB)"
  row --- --- --- ---: ---: ---: ---:
  printf '%s\n' "${rows[@]}"
fi

[[ " $sections " == *" ippp "* || " $sections " == *" ibbp "* || " $sections " == *" high "* ]] || exit 0

clip=$("$root/bench/camera_clip.sh" "$work" "$frames")

# One encode of ours: "fps kbit/s psnrY".
encode_ours() {  # <stream> <host options...>
  local stream=$1
  shift
  local fps=0
  for _ in $(seq "$repeat"); do
    "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" -o "$(winpath "$stream")" --time "$@" \
      2>"$work/host.txt" || { cat "$work/host.txt" >&2; exit 1; }
    fps=$(best "$fps" "$(sed -n 's/.*encode time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$work/host.txt")")
  done
  read -r y _ <<<"$(psnr "$stream" "$clip")"
  echo "$(printf %.1f "$fps") $(kbits "$stream") $y"
}
encode_x264() {  # <stream> <qp> [x264 options...]
  local stream=$1 q=$2 fps=0
  shift 2
  for _ in $(seq "$repeat"); do
    x264 --preset veryfast --tune psnr --threads 1 --qp "$q" --ipratio 1.0 --keyint "$frames" --min-keyint "$frames" \
      --no-scenecut "$@" -o "$stream" "$clip" 2>"$work/x264.txt" || { cat "$work/x264.txt" >&2; exit 1; }
    fps=$(best "$fps" "$(sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p' "$work/x264.txt")")
  done
  read -r y _ <<<"$(psnr "$stream" "$clip")"
  echo "$(printf %.1f "$fps") $(kbits "$stream") $y"
}

mean() { awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; printf "%.2f", s / NF }' <<<"$1"; }

# One inter part: <label> <B pictures>.
inter_part() {
  local label=$1 b=$2
  local ours=(--gop "$frames" --bframes "$b" --search-range 23,15 --deblock on --cpu sse3)
  local theirs=(--bframes "$b")
  [ "$b" -gt 0 ] && theirs+=(--b-adapt 0 --b-pyramid none --pbratio 1.0)
  declare -A curve=() speed=()
  local rows=() q n fps kb y
  for q in $qps; do
    for n in 1 4 8; do
      read -r fps kb y <<<"$(encode_ours "$work/$label-q$q-s$n.264" "${ours[@]}" --qp "$q" --slices "$n")"
      rows+=("$(printf '| %s | ours (Wine) | %s slice(s) | %s | %s | %s |' "$q" "$n" "$fps" "$kb" "$y")")
      curve[$n]+="$kb:$y "
      speed[$n]+="$fps "
    done
    read -r fps kb y <<<"$(encode_x264 "$work/x264-$label-q$q.264" "$q" "${theirs[@]}")"
    rows+=("$(printf '| %s | x264 (native) | veryfast, 1 thread | %s | %s | %s |' "$q" "$fps" "$kb" "$y")")
    curve[x264]+="$kb:$y "
    speed[x264]+="$fps "
  done

  echo
  echo "${label^^}: ffmpeg's camera pan over a soft-focus still, 1920x1080, $frames frames at $rate fps, one key picture."
  echo "Ours: swe_host ${ours[*]} --qp Q --slices N (CAVLC; the record's motion settings otherwise: diamond search, level 1 (16x16 down to 8x8), 2 reference frames, spatial direct); x264: $(x264 --version 2>/dev/null | head -n 1), --preset veryfast --tune psnr --threads 1 --qp Q --ipratio 1.0 --keyint $frames --no-scenecut ${theirs[*]}."
  echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). fps: best of $repeat runs."
  echo
  echo "| QP | encoder | settings | fps | kbit/s | PSNR Y (dB) |"
  echo "| ---: | --- | --- | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| ours | BD-rate against x264 (PSNR-Y) | mean fps | speed against x264 |"
  echo "| --- | ---: | ---: | ---: |"
  for n in 1 4 8; do
    printf '| %s slice(s) | %s %% | %s | %sx |\n' "$n" "$(python3 "$root/bench/bd_rate.py" "${curve[$n]}" "${curve[x264]}")" \
      "$(mean "${speed[$n]}")" "$(awk -v a="$(mean "${speed[$n]}")" -v b="$(mean "${speed[x264]}")" 'BEGIN { printf "%.2f", a / b }')"
  done
}

ippp=(--gop "$frames" --bframes 0 --search-range 23,15 --deblock on --cpu sse3)
if [[ " $sections " == *" ippp "* ]]; then
  inter_part ippp 0
  # Our IPPP stream at QP 26 against the same clip coded as I pictures.
  read -r ifps ikb iy <<<"$(REPEAT=1 encode_ours "$work/intra-q26.264" --gop 1 --bframes 0 --deblock on --cpu sse3 --qp 26)"
  read -r pfps pkb py <<<"$(REPEAT=1 encode_ours "$work/ippp-q26-check.264" "${ippp[@]}" --qp 26)"
  echo
  echo "| QP 26, 1 slice | kbit/s | PSNR Y (dB) |"
  echo "| --- | ---: | ---: |"
  echo "| I pictures | $ikb | $iy |"
  echo "| IPPP | $pkb | $py |"
  echo "| IPPP / I | $(awk -v a="$pkb" -v b="$ikb" 'BEGIN { printf "%.3f", a / b }') | $(awk -v a="$py" -v b="$iy" 'BEGIN { printf "%+.2f", a - b }') |"
fi
[[ " $sections " == *" ibbp "* ]] && inter_part ibbp 2

# One High-profile part: <label> <B pictures>.
high_part() {
  local label=$1 b=$2
  local ours=(--gop "$frames" --bframes "$b" --search-range 23,15 --deblock on --cpu sse3 --slices 1 --entropy cabac)
  local theirs=(--bframes "$b")
  [ "$b" -gt 0 ] && theirs+=(--b-adapt 0 --b-pyramid none --pbratio 1.0)
  local names=("main" "high, 8x8" "high, 8x8, matrices")
  local options=("--profile main" "--profile high --transform-8x8" "--profile high --transform-8x8 --scaling-matrix")
  declare -A curve=() speed=()
  local rows=() q i fps kb y
  for q in $qps; do
    for i in 0 1 2; do
      # shellcheck disable=SC2206  # the options are words
      local extra=(${options[$i]})
      read -r fps kb y <<<"$(encode_ours "$work/$label-q$q-c$i.264" "${ours[@]}" "${extra[@]}" --qp "$q")"
      rows+=("$(printf '| %s | ours (Wine) | %s | %s | %s | %s |' "$q" "${names[$i]}" "$fps" "$kb" "$y")")
      curve[$i]+="$kb:$y "
      speed[$i]+="$fps "
    done
    read -r fps kb y <<<"$(encode_x264 "$work/x264-$label-q$q.264" "$q" "${theirs[@]}")"
    rows+=("$(printf '| %s | x264 (native) | veryfast, 1 thread | %s | %s | %s |' "$q" "$fps" "$kb" "$y")")
    curve[x264]+="$kb:$y "
    speed[x264]+="$fps "
  done

  echo
  echo "${label^^} in the High profile: the camera pan as above, 1920x1080, $frames frames at $rate fps, one key picture."
  echo "Ours: swe_host ${ours[*]} --qp Q and the profile options of each row; x264: $(x264 --version 2>/dev/null | head -n 1), --preset veryfast --tune psnr --threads 1 --qp Q --ipratio 1.0 --keyint $frames --no-scenecut ${theirs[*]}."
  echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). fps: best of $repeat runs."
  echo
  echo "| QP | encoder | settings | fps | kbit/s | PSNR Y (dB) |"
  echo "| ---: | --- | --- | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| ours | BD-rate against x264 (PSNR-Y) | BD-rate against our Main | mean fps | speed against x264 |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  for i in 0 1 2; do
    printf '| %s | %s %% | %s %% | %s | %sx |\n' "${names[$i]}" "$(python3 "$root/bench/bd_rate.py" "${curve[$i]}" "${curve[x264]}")" \
      "$(python3 "$root/bench/bd_rate.py" "${curve[$i]}" "${curve[0]}")" "$(mean "${speed[$i]}")" \
      "$(awk -v a="$(mean "${speed[$i]}")" -v b="$(mean "${speed[x264]}")" 'BEGIN { printf "%.2f", a / b }')"
  done
}
if [[ " $sections " == *" high "* ]]; then
  high_part ippp 0
  high_part ibbp 2
fi
exit 0
