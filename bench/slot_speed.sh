#!/usr/bin/env bash
# Frames per second of this tree's test host beside those of reference
# revisions, per processor slot, on the benchmarks' 1080p camera pan: I
# pictures, IPPP and IBBP at one QP, one slice (or the slice counts of
# SLICES, one worker per slice, for paired thread scaling). The encodes of one
# configuration run in turn, this tree and then each reference, REPEAT times,
# so that a load that drifts touches all of them alike; each keeps its best
# run. A reference host is built once under
# <build>/identity-ref/<commit>/ (as bench/identity_check.sh does). Run by
# hand; prints one markdown table.
#   bench/slot_speed.sh [build-folder [revision...]]
# The revisions default to the merge base of HEAD and main.
# Environment: FRAMES (default 30), QP (26), REPEAT (2), SLOTS (the --cpu
# slots, default "generic sse sse2 sse3"), KINDS (default "I IPPP IBBP"),
# SLICES (default 1). Each row ends with the one-minute load average.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
revisions=("$@")
[ ${#revisions[@]} -gt 0 ] || revisions=("$(git -C "$root" merge-base HEAD main)")
frames=${FRAMES:-30}
qp=${QP:-26}
repeat=${REPEAT:-2}
slots=${SLOTS:-generic sse sse2 sse3}
kinds=${KINDS:-I IPPP IBBP}
slices=${SLICES:-1}

if [ ! -s "$build/session.pids" ]; then
  "$root/tools/setup.sh" "$build" >/dev/null
  trap '"$root/tools/teardown.sh" "$build"' EXIT
fi
"$root/tools/build.sh" "$build" >/dev/null
# shellcheck source=bench/reference_host.sh
. "$root/bench/reference_host.sh"
hosts=("$build/tools/swe_host/swe_host.exe")
names=("this tree")
for revision in "${revisions[@]}"; do
  commit=$(git -C "$root" rev-parse --verify "$revision^{commit}")
  hosts+=("$(reference_host "$root" "$build/identity-ref" "$commit")")
  names+=("${commit:0:7}")
done

work="$build/bench-slots"
mkdir -p "$work"
clip=$("$root/bench/camera_clip.sh" "$build/bench-encode" "$frames")
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }
declare -A options=(
  [I]="--gop 1 --bframes 0 --deblock on"
  [IPPP]="--gop $frames --bframes 0 --search-range 23,15 --deblock on"
  [IBBP]="--gop $frames --bframes 2 --search-range 23,15 --deblock on")

# The fps of one encode, or "-" when the host refuses the options.
fps_of() {  # <host> <stream> <options...>
  local host=$1 stream=$2
  shift 2
  if "$build/wine-run.sh" "$host" -i "$(winpath "$clip")" -o "$(winpath "$stream")" --time "$@" 2>"$work/host.txt"; then
    # The whole frame loop where the host prints it (its encoder may finish
    # work between calls), else the time inside the encoder's calls.
    if grep -q 'loop time' "$work/host.txt"; then
      sed -n 's/.*loop time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$work/host.txt"
    else
      sed -n 's/.*encode time [0-9.]* s, \([0-9.]*\) frames\/s.*/\1/p' "$work/host.txt"
    fi
  else
    echo -
  fi
}

header="| slot | coding | slices |"
rule="| --- | --- | ---: |"
for name in "${names[@]}"; do header+=" $name fps |"; rule+=" ---: |"; done
for name in "${names[@]:1}"; do header+=" this tree / $name |"; rule+=" ---: |"; done
header+=" load |"
rule+=" ---: |"
rows=()
for slot in $slots; do
  for kind in $kinds; do
    for n in $slices; do
      best=()
      for _ in "${hosts[@]}"; do best+=(0); done
      for _ in $(seq "$repeat"); do
        for i in "${!hosts[@]}"; do
          # shellcheck disable=SC2086  # the options are words
          f=$(fps_of "${hosts[$i]}" "$work/$kind-$slot-$n-$i.264" ${options[$kind]} --qp "$qp" --cpu "$slot" --slices "$n")
          if [ "$f" = - ]; then best[$i]=-; elif [ "${best[$i]}" != - ]; then
            best[$i]=$(awk -v a="${best[$i]}" -v b="$f" 'BEGIN { print (b + 0 > a + 0 ? b : a) }')
          fi
        done
      done
      line="| $slot | $kind | $n |"
      for b in "${best[@]}"; do line+=" $b |"; done
      for b in "${best[@]:1}"; do
        if [ "$b" = - ]; then line+=" - |"; else line+=" $(awk -v a="${best[0]}" -v b="$b" 'BEGIN { printf "%.2fx", a / b }') |"; fi
      done
      # The streams of this tree and of each reference that coded it alike.
      for i in "${!hosts[@]}"; do
        [ "$i" = 0 ] || [ "${best[$i]}" = - ] || cmp -s "$work/$kind-$slot-$n-0.264" "$work/$kind-$slot-$n-$i.264" ||
          line+=" (the stream of ${names[$i]} differs)"
      done
      line+=" $(cut -d' ' -f1 /proc/loadavg) |"
      rows+=("$line")
    done
  done
done
echo "Clip: the 1080p camera pan (bench/camera_clip.sh), $frames frames; swe_host --qp $qp --cpu SLOT --slices N; fps: best of $repeat runs, the hosts in turn."
echo "CPU: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(nproc) logical processors; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "$header"
echo "$rule"
printf '%s\n' "${rows[@]}"
