#!/usr/bin/env bash
# The training run of the software encoder's profile (cmake/ProfileGuided.cmake):
# the instrumented test host codes a few frames of the benchmarks' 1080p camera
# pan in every processor slot, as P, B and intra pictures with CAVLC and as P
# and B pictures with CABAC (the filter's default), and leaves its counts in
# the counts folder, which it empties first (counts add up run by run). Then
# it writes the compiler options that read the counts into the response file;
# if the run fails, it says so and writes an empty one: the build goes on
# without profile-guided code.
#   tools/train-profile.sh <runner> <host> <clip-folder> <counts-folder> <response-file> <build-folder> <stamp-folder>
# <runner>: the program that runs the host, e.g. the build's wine-run.sh
# ("" to run it directly); <build-folder>: the folder whose objects' paths
# name the counts.
#
# The compiler reads the counts from <counts-folder>-used, and every object
# depends on a stamp of its own count file in <stamp-folder>. A run copies
# there only the count files whose profile changed
# (tools/changed-profile-counts.py: counts of code whose behaviour did not
# change repeat) and touches their stamps, and rewrites the response file
# only when its options change: a change to one source file recompiles that
# file and the few whose counts follow the threads' timing, not every object.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runner=$1 host=$2 clips=$3 counts=$4 options=$5 build=$6 stamps=$7
used=$counts-used
run=()
[ -z "$runner" ] || run=("$runner")
rm -rf "$counts"
mkdir -p "$clips" "$used" "$stamps"
respond() {  # <option>...: the response file, rewritten only when it changes
  if [ $# -gt 0 ]; then printf '"%s"\n' "$@"; fi >"$options.new"
  if cmp -s "$options.new" "$options"; then rm "$options.new"; else mv "$options.new" "$options"; fi
}
without() {
  echo "train-profile: $1; the software encoder is built WITHOUT profile-guided code (details: $clips/training.log)" >&2
  respond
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
# A stamp is touched before its count file is copied: a run stopped between
# the two leaves the object to be recompiled, never stale.
changed=$(python3 "$root/tools/changed-profile-counts.py" "$counts" "$used")
for name in $changed; do
  touch "$stamps/${name%.gcda}.stamp"
  if [ -e "$counts/$name" ]; then cp "$counts/$name" "$used/$name"; else rm "$used/$name"; fi
done
echo "train-profile: the counts of $(wc -w <<<"$changed") object files changed"
# Untrained code (a mode or slot the run does not reach) keeps its normal
# optimisation; its missing counts are expected, so not warned of.
respond "-fprofile-use=$used" "-fprofile-prefix-path=$build" -fprofile-partial-training -Wno-missing-profile
