#!/usr/bin/env bash
# Encoder benchmark, run by hand: ours beside x264 at preset veryfast with one
# thread on a 1080p clip with camera-like motion (bench/camera_clip.sh), in
# sections (SECTIONS, default "camera scaling slots"):
# - camera: I pictures, IPPP and IBBP (one key picture; two B pictures
#   between references, not used as references, the B QP equal to the P QP)
#   at four QPs, one slice:
#   frames per second, bit rate and PSNR-Y of both, the speed ratio, and per
#   kind of coding the Bjontegaard rate difference (ours against x264,
#   PSNR-Y) and the mean speeds;
# - scaling: the same clip at QP 26 with 1, 2, 4 and 8 slices (one worker
#   thread each), each kind of coding: fps and the speed-up over one slice;
#   the host reads the clip a frame ahead on a thread of its own there, so
#   that its reading does not count as the encoder's serial work;
# - slots: each kind of coding at QP 26, one slice, in every processor slot;
# - high: the High profile on the same clip, IPPP and IBBP, one slice, CABAC:
#   ours in Main, in High with the 8x8 transform, and with it and the
#   scaling matrices, beside x264 as above (its veryfast High profile has
#   the 8x8 transform and CABAC), with the Bjontegaard rate difference
#   against x264 and against our Main profile, and the speed ratio;
# - mandelbrot (not by default): the older intra comparison, per slot on
#   ffmpeg's mandelbrot at 720p and 1080p beside x264 (intra, preset medium,
#   two-pass at our bit rate).
# Prints markdown tables.
#   bench/encode_bench.sh [build-folder]
# Environment: FRAMES (default 60), QPS ("22 26 30 34"), CPU (our slot in the
# camera and scaling sections, default sse3), REPEAT (3): each encode runs
# that often and the median fps counts. The processors of a shared machine
# may run at different speeds that change by the minute, so the encoders
# compared run pinned to the same processors (PIN, default "2,3", for one
# slice; PIN_SLICES, default "0-7", for the scaling section; empty: not
# pinned), one after the other in rounds, and each speed ratio is the median
# of the ratios within the rounds. Our encoder runs under Wine and its fps is the host's own
# --time over its whole frame loop (reading, coding, writing; no Wine
# start-up), as x264's own figure counts its reading and writing too;
# OURS_TIME=calls takes the time inside the encoder's calls instead, the
# figure of earlier runs, which misses work the encoder's threads finish
# while the host reads or writes, and no longer holds a copy of the input
# (the host reads each picture straight into the encoder's frame). x264 runs
# natively and its fps is the one it reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
frames=${FRAMES:-60}
repeat=${REPEAT:-3}
sections=${SECTIONS:-camera scaling slots high}
qps=${QPS:-22 26 30 34}
cpu=${CPU:-sse3}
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
has() { [[ " $sections " == *" $1 "* ]]; }

kbits() {  # stream bytes -> kbit/s at the clip's rate
  awk -v b="$(stat -c %s "$1")" -v n="$frames" -v r="$rate" 'BEGIN { printf "%.0f", b * 8 / 1000 / (n / r) }'
}
psnr() {  # "Y overall" of ffmpeg's decode of a stream against its source
  ffmpeg -nostats -hide_banner -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) .* average:\([0-9.inf]*\) .*/\1 \2/p' | tail -n 1 |
    awk '{ printf "%.2f %.2f\n", $1, $2 }'
}
median() {  # <values> [printf format, default %.1f]
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk -v f="${2:-%.1f}" '{ v[NR] = $1 } END { printf f, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN { printf f, a / b }'; }  # <a> <b> [format]
mean() { awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; printf "%.1f", s / NF }' <<<"$1"; }
machine() {
  echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). fps: median of $repeat runs; encoders pinned to processors ${pin:-(none)} (one slice) and ${pin_slices:-(none)} (slices)."
}

# Our fps from the host's --time line (see the head).
ours_fps() {  # <host's stderr>
  if [ "${OURS_TIME:-loop}" = calls ]; then
    sed -n 's/.*encode time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$1"
  else
    sed -n 's/.*loop time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$1"
  fi
}

pin=${PIN-2,3}
pin_slices=${PIN_SLICES-0-7}
on() {  # <processors or empty> <command...>
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
# One run of each encoder: its fps.
ours_once() {  # <processors> <clip> <stream> <host options...>
  local cpus=$1 clip=$2 stream=$3
  shift 3
  on "$cpus" "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" -o "$(winpath "$stream")" --time "$@" \
    2>"$work/host.txt" || { cat "$work/host.txt" >&2; exit 1; }
  ours_fps "$work/host.txt"
}
x264_once() {  # <processors> <clip> <stream> <x264 options...>
  local cpus=$1 clip=$2 stream=$3
  shift 3
  on "$cpus" x264 "$@" -o "$stream" "$clip" 2>"$work/x264.txt" || { cat "$work/x264.txt" >&2; exit 1; }
  sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p' "$work/x264.txt"
}
quality() {  # <stream> <clip>: "kbit/s psnrY psnrAll"
  read -r y all <<<"$(psnr "$1" "$2")"
  echo "$(kbits "$1") $y $all"
}
# Encodes of one encoder alone: "fps kbit/s psnrY psnrAll", the median fps of REPEAT runs.
encode_ours() {  # <clip> <stream> <host options...>
  local clip=$1 stream=$2 runs=
  shift 2
  for _ in $(seq "$repeat"); do runs+="$(ours_once "$pin" "$clip" "$stream" "$@") "; done
  echo "$(median "$runs") $(quality "$stream" "$clip")"
}
encode_x264() {  # <clip> <stream> <x264 options...>
  local clip=$1 stream=$2 runs=
  shift 2
  for _ in $(seq "$repeat"); do runs+="$(x264_once "$pin" "$clip" "$stream" "$@") "; done
  echo "$(median "$runs") $(quality "$stream" "$clip")"
}

# The kinds of coding, ours and x264's options for each.
declare -A ours_kind=(
  [I]="--gop 1 --bframes 0 --deblock on"
  [IPPP]="--gop $frames --bframes 0 --search-range 23,15 --deblock on"
  [IBBP]="--gop $frames --bframes 2 --search-range 23,15 --deblock on")
declare -A x264_kind=(
  [I]="--keyint 1"
  [IPPP]="--keyint $frames --min-keyint $frames --no-scenecut --bframes 0"
  [IBBP]="--keyint $frames --min-keyint $frames --no-scenecut --bframes 2 --b-adapt 0 --b-pyramid none --pbratio 1.0")
kinds=(I IPPP IBBP)
x264_common=(--preset veryfast --tune psnr --threads 1 --ipratio 1.0)

if has camera || has scaling || has slots || has high; then
  clip=$("$root/bench/camera_clip.sh" "$work" "$frames")
  echo "Clip: ffmpeg's camera pan over a soft-focus still (bench/camera_clip.sh), 1920x1080, $frames frames at $rate fps."
  echo "Ours: swe_host --qp Q --cpu $cpu (CAVLC, the record's motion settings otherwise: diamond search, partitions down to 8x8, 2 reference frames, spatial direct) with, for I pictures, ${ours_kind[I]}; for IPPP, ${ours_kind[IPPP]}; for IBBP, ${ours_kind[IBBP]}."
  echo "x264: $(x264 --version 2>/dev/null | head -n 1), ${x264_common[*]} --qp Q with, for I pictures, ${x264_kind[I]}; for IPPP, ${x264_kind[IPPP]}; for IBBP, ${x264_kind[IBBP]}."
  machine
fi

if has camera; then
  rows=()
  summary=()
  for kind in "${kinds[@]}"; do
    ours_curve= x264_curve= ours_speed= x264_speed=
    for q in $qps; do
      # Rounds of one x264 run and one of ours on the same processors, the
      # order alternating; the speed is the median of the rounds' ratios.
      ours_runs= x264_runs= ratios=
      for round in $(seq "$repeat"); do
        for encoder in $( ((round % 2)) && echo "x264 ours" || echo "ours x264"); do
          # shellcheck disable=SC2086  # the options are words
          if [ "$encoder" = ours ]; then
            o=$(ours_once "$pin" "$clip" "$work/ours-$kind-q$q.264" ${ours_kind[$kind]} --qp "$q" --cpu "$cpu")
          else
            x=$(x264_once "$pin" "$clip" "$work/x264-$kind-q$q.264" "${x264_common[@]}" ${x264_kind[$kind]} --qp "$q")
          fi
        done
        ours_runs+="$o " x264_runs+="$x " ratios+="$(ratio "$o" "$x" %.4f) "
      done
      ofps=$(median "$ours_runs") xfps=$(median "$x264_runs")
      read -r okb oy _ <<<"$(quality "$work/ours-$kind-q$q.264" "$clip")"
      read -r xkb xy _ <<<"$(quality "$work/x264-$kind-q$q.264" "$clip")"
      rows+=("| $kind | $q | $ofps | $okb | $oy | $xfps | $xkb | $xy | $(median "$ratios" %.2f)x |")
      ours_curve+="$okb:$oy "
      x264_curve+="$xkb:$xy "
      ours_speed+="$ofps "
      x264_speed+="$xfps "
    done
    summary+=("| $kind | $(python3 "$root/bench/bd_rate.py" "$ours_curve" "$x264_curve") % | $(mean "$ours_speed") | $(mean "$x264_speed") | $(ratio "$(mean "$ours_speed")" "$(mean "$x264_speed")")x |")
  done
  echo
  echo "| coding | QP | ours fps | ours kbit/s | ours PSNR Y (dB) | x264 fps | x264 kbit/s | x264 PSNR Y (dB) | speed ours/x264 |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| coding | BD-rate ours against x264 (PSNR-Y) | ours mean fps | x264 mean fps | speed ours/x264 |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  printf '%s\n' "${summary[@]}"
fi

if has scaling; then
  rows=()
  for kind in "${kinds[@]}"; do
    # Rounds of the four slice counts on the same processors; each speed-up
    # is the median of the rounds' ratios to their own one-slice run.
    declare -A runs=() ups=()
    for round in $(seq "$repeat"); do
      for n in 1 2 4 8; do
        # shellcheck disable=SC2086
        fps=$(ours_once "$pin_slices" "$clip" "$work/scaling-$kind-s$n.264" ${ours_kind[$kind]} --qp 26 --cpu "$cpu" \
          --slices "$n" --read-ahead)
        [ "$n" = 1 ] && one=$fps
        runs[$n]+="$fps " ups[$n]+="$(ratio "$fps" "$one" %.4f) "
      done
    done
    for n in 1 2 4 8; do
      read -r kb y _ <<<"$(quality "$work/scaling-$kind-s$n.264" "$clip")"
      rows+=("| $kind | $n | $(median "${runs[$n]}") | $(median "${ups[$n]}" %.2f)x | $kb | $y |")
    done
    unset runs ups
  done
  echo
  echo "Slices at QP 26 (one worker thread per slice), pinned to processors ${pin_slices:-(none)}. The host reads the"
  echo "clip and loads each frame into the encoder on a thread of its own, a frame ahead, and writes the stream on"
  echo "another (--read-ahead), as a graph's source filter and the encoder filter's streaming thread do: its reading,"
  echo "the copy into the encoder's frame and its writing then stay out of the encoder's scaling."
  echo
  echo "| coding | slices | fps | speed-up over 1 slice | kbit/s | PSNR Y (dB) |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
fi

if has slots; then
  rows=()
  for slot in generic sse sse2 sse3; do
    line="| $slot"
    for kind in "${kinds[@]}"; do
      # shellcheck disable=SC2086
      read -r fps kb y _ <<<"$(encode_ours "$clip" "$work/slot-$kind-$slot.264" ${ours_kind[$kind]} --qp 26 --cpu "$slot")"
      cmp -s "$work/slot-$kind-$slot.264" "$work/slot-$kind-generic.264" || line+=" (the $kind stream differs from Generic's!)"
      line+=" | $fps | $kb"
    done
    rows+=("$line |")
  done
  echo
  echo "Processor slots at QP 26, one slice (every slot codes the same stream)."
  echo
  echo "| slot | I fps | I kbit/s | IPPP fps | IPPP kbit/s | IBBP fps | IBBP kbit/s |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
fi

# One High-profile part: <kind of coding>.
high_part() {
  local kind=$1
  local names=("main" "high, 8x8" "high, 8x8, matrices")
  local profiles=("--profile main" "--profile high --transform-8x8" "--profile high --transform-8x8 --scaling-matrix")
  local curves=("" "" "") speeds=("" "" "") x264_curve= x264_speed= rows=() q i fps kb y
  for q in $qps; do
    for i in 0 1 2; do
      # shellcheck disable=SC2086  # the options are words
      read -r fps kb y _ <<<"$(encode_ours "$clip" "$work/high-$kind-q$q-c$i.264" ${ours_kind[$kind]} --cpu "$cpu" \
        --slices 1 --entropy cabac ${profiles[$i]} --qp "$q")"
      rows+=("| $q | ours (Wine) | ${names[$i]} | $fps | $kb | $y |")
      curves[$i]+="$kb:$y "
      speeds[$i]+="$fps "
    done
    # shellcheck disable=SC2086
    read -r fps kb y _ <<<"$(encode_x264 "$clip" "$work/high-x264-$kind-q$q.264" "${x264_common[@]}" ${x264_kind[$kind]} --qp "$q")"
    rows+=("| $q | x264 (native) | veryfast, 1 thread | $fps | $kb | $y |")
    x264_curve+="$kb:$y "
    x264_speed+="$fps "
  done
  echo
  echo "$kind in the High profile: ours with --slices 1 --entropy cabac and the profile options of each row."
  echo
  echo "| QP | encoder | settings | fps | kbit/s | PSNR Y (dB) |"
  echo "| ---: | --- | --- | ---: | ---: | ---: |"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| ours | BD-rate against x264 (PSNR-Y) | BD-rate against our Main | mean fps | speed against x264 |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  for i in 0 1 2; do
    echo "| ${names[$i]} | $(python3 "$root/bench/bd_rate.py" "${curves[$i]}" "$x264_curve") % | $(python3 "$root/bench/bd_rate.py" "${curves[$i]}" "${curves[0]}") % | $(mean "${speeds[$i]}") | $(ratio "$(mean "${speeds[$i]}")" "$(mean "$x264_speed")")x |"
  done
}
if has high; then
  high_part IPPP
  high_part IBBP
fi

if has mandelbrot; then
  rows=()
  qp=26
  row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }
  for size in 1280x720 1920x1080; do
    clip="$work/mandelbrot-$size-$frames.y4m"
    [ -f "$clip" ] ||
      ffmpeg -v error -y -f lavfi -i "mandelbrot=size=$size:rate=$rate" -frames:v "$frames" -pix_fmt yuv420p "$clip"
    for label in "generic:1" "sse:1" "sse2:1" "sse3:1" "sse3:4"; do
      slot=${label%:*} n=${label#*:}
      read -r fps kb y all <<<"$(encode_ours "$clip" "$work/mandelbrot-$size-$slot-$n.264" --gop 1 --qp "$qp" --cpu "$slot" --slices "$n")"
      rows+=("$(row "$size" "ours (Wine)" "$slot, $n slice(s)" "$fps" "$kb" "$y" "$all")")
    done
    target=$(kbits "$work/mandelbrot-$size-sse3-1.264")
    for threads in auto 1; do
      x264 --keyint 1 --bitrate "$target" --stats "$work/x264.stats" --threads "$threads" --pass 1 -o /dev/null "$clip" \
        >/dev/null 2>&1
      read -r fps kb y all <<<"$(encode_x264 "$clip" "$work/mandelbrot-$size-x264-$threads.264" --keyint 1 \
        --bitrate "$target" --stats "$work/x264.stats" --threads "$threads" --pass 2)"
      rows+=("$(row "$size" "x264 (native)" "intra, $target kbit/s, threads $threads" "$fps" "$kb" "$y" "$all")")
    done
  done
  echo
  echo "Mandelbrot: ffmpeg lavfi mandelbrot, $frames frames; ours swe_host --gop 1 --qp $qp; x264 --keyint 1, 2-pass ABR at our 1-slice bit rate, preset medium."
  machine
  echo
  row clip encoder settings fps kbit/s "PSNR Y (dB)" "PSNR all (dB)"
  row --- --- --- ---: ---: ---: ---:
  printf '%s\n' "${rows[@]}"
fi
