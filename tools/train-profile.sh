#!/usr/bin/env bash
# The training run of the software encoder's profile (cmake/ProfileGuided.cmake):
# the instrumented test host codes a few frames of the benchmarks' 1080p camera
# pan in every processor slot, as P, B and intra pictures with CAVLC and as P
# and B pictures with CABAC (the filter's default), and leaves its counts in
# the counts folder, which it empties first (counts add up run by run). Then
# it writes the compiler options that read the counts into the response file;
# if the run fails, it says so and writes an empty one: the build goes on
# without profile-guided code.
#   tools/train-profile.sh <runner> <host> <clip-folder> <counts-folder> <response-file> <build-folder>
# <runner>: the program that runs the host, e.g. the build's wine-run.sh
# ("" to run it directly); <build-folder>: the folder whose objects' paths
# name the counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runner=$1 host=$2 clips=$3 counts=$4 options=$5 build=$6
run=()
[ -z "$runner" ] || run=("$runner")
rm -rf "$counts" "$options"
mkdir -p "$clips"
without() {
  echo "train-profile: $1; the software encoder is built WITHOUT profile-guided code (details: $clips/training.log)" >&2
  : >"$options"
  exit 0
}
clip=$("$root/bench/camera_clip.sh" "$clips" 5 2>"$clips/training.log") || without "the training clip could not be made"
for cpu in generic sse sse2 sse3; do
  for pictures in "--bframes 0" "--bframes 2" "--gop 1 --bframes 0" "--bframes 2 --entropy cabac"; do
    # shellcheck disable=SC2086
    "${run[@]}" "$host" -i "$clip" -o "$clips/training.264" --gop 60 --search-range 23,15 --deblock on \
      --qp 26 $pictures --cpu "$cpu" >"$clips/training.log" 2>&1 || without "the training run failed ($cpu $pictures)"
  done
done
# Untrained code (a mode or slot the run does not reach) keeps its normal
# optimisation; its missing counts are expected, so not warned of.
printf '"%s"\n' "-fprofile-use=$counts" "-fprofile-prefix-path=$build" -fprofile-partial-training \
  -Wno-missing-profile >"$options"
