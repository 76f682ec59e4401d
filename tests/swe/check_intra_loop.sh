#!/usr/bin/env bash
# Encodes clips from ffmpeg's generators through GetFrame with the encoder's
# own slice engine (every picture an I picture, constant QP), decodes each
# stream with ffmpeg (-xerror) and requires the decoded pictures to equal the
# encoder's reconstruction byte for byte; with a GOP, P pictures are coded
# too, and field pairs (an I field and a P field per key frame) and MBAFF
# frames.
#   check_intra_loop.sh <wine-run.sh> <swe_intra_loop.exe>
set -euo pipefail
run=$1
encoder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

# slices: a count, or bytes:N for RTP output cut into slices of N bytes;
# slice-nals: slice NAL units in the stream, a number or >K.
# name size frames qp slices deblock(idc:a:b[:structure]) gop source coded refused slice-nals types
cases="
qcif_1s_off         176x144 3 26 1         1:0:0        1 testsrc    3 0 3   III
qcif_3s_off         176x144 3 38 3         1:0:0        1 testsrc2   3 0 9   III
qcif_1s_on          176x144 3 30 1         0:0:0        1 mandelbrot 3 0 3   III
qcif_3s_on_ofs      176x144 2 34 3         0:2:-1       1 smptebars  2 0 6   II
qcif_3s_idc2        176x144 2 40 3         2:0:0        1 testsrc    2 0 6   II
odd_1s_off          175x97  3 12 1         1:0:0        1 mandelbrot 3 0 3   III
odd_3s_on           175x97  3 36 3         0:0:0        1 testsrc    3 0 9   III
odd_1s_idc2_ofs     175x97  2 44 1         2:3:3        1 testsrc    2 0 2   II
odd_3s_off          175x97  2 20 3         1:0:0        1 smptebars  2 0 6   II
qcif_bytes_on       176x144 2 26 bytes:600 0:0:0        1 mandelbrot 2 0 >8  II
odd_bytes_off       175x97  2 34 bytes:300 1:0:0        1 testsrc    2 0 >4  II
qcif_p_on           176x144 4 26 1         0:0:0        0 testsrc    4 0 4   IPPP
odd_p_3s_off        175x97  5 30 3         1:0:0        3 mandelbrot 5 0 15  IPPIP
qcif_fields          176x144 2 26 1        1:0:0:fields 1 testsrc    2 0 4   II
odd_fields_p_3s_on   175x97  4 30 3        0:0:0:fields 0 mandelbrot 4 0 16  IPPP
qcif_mbaff          176x144 2 26 3         0:0:0:mbaff  1 testsrc    2 0 6   II
qcif_mbaff_p        176x144 3 26 3         0:0:0:mbaff  0 mandelbrot 3 0 9   IPP
"

count=0
while read -r name size frames qp slices deblock gop src want_coded want_refused want_slices want_types; do
  [ -n "$name" ] || continue
  width=${size%x*}
  height=${size#*x}
  IFS=: read -r idc offa offb structure <<<"$deblock"
  structure=${structure:-frames}
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$src=size=$size:rate=25" -frames:v "$frames" \
    -pix_fmt yuv420p -f rawvideo -y "$work/$name.yuv"
  result=$("$run" "$encoder" "$(winpath "$work/$name.yuv")" "$width" "$height" "$frames" "$qp" "$slices" \
    "$idc" "$offa" "$offb" "$gop" "$(winpath "$work/$name.264")" "$(winpath "$work/$name.recon")" "$structure" | tr -d '\r') || {
    echo "$name: the encoder failed"
    exit 1
  }
  got_slices=${result##*slices=}
  if [ "${result% slices=*}" != "coded=$want_coded refused=$want_refused" ] ||
    { [ "${want_slices#>}" = "$want_slices" ] && [ "$got_slices" != "$want_slices" ]; } ||
    { [ "${want_slices#>}" != "$want_slices" ] && [ "$got_slices" -le "${want_slices#>}" ]; }; then
    echo "$name: expected coded=$want_coded refused=$want_refused slices=$want_slices, got $result"
    exit 1
  fi
  if [ "$want_coded" = 0 ]; then
    if [ -s "$work/$name.264" ]; then
      echo "$name: refused pictures left bytes in the stream"
      exit 1
    fi
    echo "$name: refused ($result)"
    count=$((count + 1))
    continue
  fi
  if ! ffmpeg -hide_banner -loglevel error -nostdin -xerror -f h264 -i "$work/$name.264" -f rawvideo \
    -pix_fmt yuv420p -y "$work/$name.decoded"; then
    echo "$name: ffmpeg could not decode the stream"
    exit 1
  fi
  if ! cmp "$work/$name.recon" "$work/$name.decoded"; then
    echo "$name: decoded pictures differ from the reconstruction"
    exit 1
  fi
  types=$(ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 -f h264 "$work/$name.264" |
    tr -d '\n,')
  if [ "$types" != "$want_types" ]; then
    echo "$name: ffprobe picture types $types, expected $want_types"
    exit 1
  fi
  # With the filter on, a decoder that skips it must see other pictures: the
  # comparison above then proves that the encoder filtered as it should.
  if [ "$idc" != 1 ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -skip_loop_filter all -f h264 -i "$work/$name.264" -f rawvideo \
      -pix_fmt yuv420p -y "$work/$name.unfiltered"
    if cmp -s "$work/$name.recon" "$work/$name.unfiltered"; then
      echo "$name: the loop filter changed nothing"
      exit 1
    fi
  fi
  echo "$name: bit-exact ($(stat -c %s "$work/$name.264") bytes; $result)"
  count=$((count + 1))
done <<<"$cases"
echo "checked $count streams"
