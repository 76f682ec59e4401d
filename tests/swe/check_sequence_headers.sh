#!/usr/bin/env bash
# Parses the sequence headers the encoder writes with ffmpeg's trace_headers
# and compares every SPS and PPS syntax element with the expectations the
# dump program wrote for its parameter record.
#   check_sequence_headers.sh <wine-run.sh> <swe_header_dump.exe>
set -euo pipefail
run=$1
dump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$run" "$dump" "$(winepath -w "$work" 2>/dev/null || echo "Z:${work//\//\\}")"
count=0
for expect in "$work"/*.expect; do
  name=$(basename "$expect" .expect)
  # A header without pictures ends ffmpeg with "dimensions not set"; the
  # trace is complete by then, and a parse failure shortens it.
  ffmpeg -hide_banner -nostdin -f h264 -i "$work/$name.h264" -c copy -bsf:v trace_headers -f null - \
    >"$work/$name.trace" 2>&1 || true
  # Section and element of the first SPS and PPS ffmpeg traced.
  awk '
    /\] Sequence Parameter Set$/ { section = seen["SPS"]++ ? "" : "SPS"; next }
    /\] Picture Parameter Set$/  { section = seen["PPS"]++ ? "" : "PPS"; next }
    /\] [A-Z][a-z]/              { section = ""; next }
    section != "" && / = -?[0-9]+$/ {
      sub(/^\[[^]]*\] +/, ""); name = $2; value = $NF
      if (name ~ /^rbsp_/) next
      print section " " name " = " value
    }' "$work/$name.trace" >"$work/$name.found"
  if ! diff -u "$expect" "$work/$name.found"; then
    echo "$name: syntax elements differ (- expected, + ffmpeg)"
    exit 1
  fi
  count=$((count + 1))
done
[ "$count" -ge 8 ] || { echo "only $count configurations"; exit 1; }
echo "checked $count sequence headers"
