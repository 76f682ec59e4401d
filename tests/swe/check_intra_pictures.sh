#!/usr/bin/env bash
# Encodes clips from ffmpeg's generators as I pictures, decodes each stream
# with ffmpeg (-xerror) and requires the decoded pictures to equal the
# encoder's reconstruction byte for byte. Counter columns name the events a
# case must provoke (level escapes, QP retries, I_PCM fallbacks, DC QP raises,
# cabac_zero_words).
#   check_intra_pictures.sh <wine-run.sh> <swe_intra_encode.exe>
set -euo pipefail
run=$1
encoder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { winepath -w "$1" 2>/dev/null || echo "Z:${1//\//\\}"; }

# shellcheck source=../support/generator_clips.sh
source "$(dirname "$0")/../support/generator_clips.sh"

# Field pictures are not combined with disable_deblocking_filter_idc 2: ffmpeg
# decodes such a field differently from idc 0 even with one slice per field,
# where the two are the same filter.
# name size frames qp slices(count or bytes:N) slot[/estimated][/cabac] source deblock(idc:a:b[:fields]) required-counters
cases="
tiny_qp0        16x16     2 0  1 generic testsrc   1:0:0  -
tiny_qp51       16x16     2 51 1 sse2    noise     1:0:0  -
qcif_noise_qp0  176x144   1 0  3 sse2    noise     1:0:0  pcm,retries,escapes
qcif_qp12       176x144   3 12 1 generic testsrc   1:0:0  -
qcif_qp26       176x144   2 26 3 generic testsrc2  1:0:0  -
odd_qp38        175x97    2 38 1 sse2    testsrc   1:0:0  -
odd_stripes_qp0 175x97    1 0  3 generic stripes   1:0:0  dcraises
odd_qp26        175x97    2 26 3 sse2    mandelbrot 1:0:0 -
hd720_qp26      1280x720  1 26 3 sse2    testsrc2  1:0:0  -
hd720_qp51      1280x720  1 51 1 generic smptebars 1:0:0  -
hd1080_qp38     1920x1080 1 38 3 generic testsrc   1:0:0  -
hd1080_qp12     1920x1080 1 12 1 sse2    mandelbrot 1:0:0 -
qcif_stripes_qp51 176x144 1 51 3 generic stripes   1:0:0  -
tiny_dbk_qp26   16x16     2 26 1 sse2    testsrc   0:0:0  -
qcif_dbk_qp38   176x144   2 38 3 generic testsrc2  0:0:0  -
qcif_dbk_qp51   176x144   1 51 1 sse2    mandelbrot 0:0:0 -
odd_dbk_ofs_qp26 175x97   2 26 3 sse2    testsrc   0:6:-2 -
odd_dbk_ofs_qp12 175x97   1 12 1 generic mandelbrot 0:6:6 -
qcif_dbk_idc2_qp38 176x144 2 38 3 sse2   testsrc   2:0:0  -
hd720_dbk_idc2_qp12 1280x720 1 12 3 generic smptebars 2:2:2 -
hd1080_dbk_qp26 1920x1080 1 26 3 sse2    testsrc2  0:0:0  -
hd1080_dbk_ofs_qp51 1920x1080 1 51 1 generic testsrc 0:-6:6 -
qcif_dbk_noise_qp26 176x144 1 26 3 generic noise    0:0:0  escapes
odd_dbk_idc2_qp51 175x97  2 51 3 sse2    mandelbrot 2:-2:-2 -
qcif_bytes_qp26 176x144   2 26 bytes:700 sse2 testsrc 0:0:0 slices>3
odd_bytes_qp38  175x97    1 38 bytes:200 generic mandelbrot 2:0:0 slices>3
hd720_bytes_qp38 1280x720 1 38 bytes:1200 generic testsrc2 1:0:0 slices>3
qcif_bytes_noise_qp0 176x144 1 0 bytes:300 sse2 noise 1:0:0 slices>40,pcm
qcif_bytes_pcm_qp0 176x144 1 0 bytes:1000 generic noise 1:0:0 slices>20,pcm
qcif_fields_qp26 176x144  2 26 1 generic testsrc   1:0:0:fields -
qcif_fields_dbk_qp38 176x144 2 38 3 sse2 testsrc2  0:0:0:fields -
odd_fields_dbk_qp26 175x97 2 26 3 generic mandelbrot 0:2:-1:fields -
hd1080_fields_dbk_qp12 1920x1080 1 12 3 sse2 testsrc 0:6:6:fields -
qcif_fields_noise_qp0 176x144 1 0 3 generic noise  1:0:0:fields pcm,retries
qcif_fields_qp51 176x144  1 51 1 sse2    smptebars 0:0:0:fields -
qcif_estimated_qp26 176x144 2 26 3 sse2/estimated testsrc2 0:0:0 -
odd_estimated_qp0 175x97  1 0  1 generic/estimated mandelbrot 1:0:0 escapes
hd720_estimated_qp38 1280x720 1 38 1 generic/estimated testsrc 0:1:1:fields -
qcif_cabac_fields_qp0 176x144 1 0 3 sse2/cabac noise 1:0:0:fields pcm,retries
odd_cabac_fields_dbk_qp26 175x97 2 26 3 generic/cabac mandelbrot 0:2:-1:fields -
qcif_cabac_bytes_qp12 176x144 2 12 bytes:400 sse2/estimated/cabac testsrc2 0:6:6 slices>3
hd720_cabac_fields_qp38 1280x720 1 38 1 generic/estimated/cabac smptebars 0:0:0:fields -
qcif_cabac_bytes_noise_qp20 176x144 1 20 bytes:500 sse2/cabac noise 0:0:0 slices>20,zerowords
"

count=0
while read -r name size frames qp slices slot src deblock required; do
  [ -n "$name" ] || continue
  width=${size%x*}
  height=${size#*x}
  IFS=: read -r idc offa offb structure <<<"$deblock"
  structure=${structure:-frames}
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$(source_graph "$src" "$size")" -frames:v "$frames" \
    -pix_fmt yuv420p -f rawvideo -y "$work/$name.yuv"
  counters=$("$run" "$encoder" "$(winpath "$work/$name.yuv")" "$width" "$height" "$frames" "$qp" "$slices" "$slot" \
    "$(winpath "$work/$name.264")" "$(winpath "$work/$name.recon")" "$idc" "$offa" "$offb" "$structure" |
    tr -d '\r') || {
    echo "$name: the encoder failed"
    exit 1
  }
  if ! ffmpeg -hide_banner -loglevel error -nostdin -xerror -f h264 -i "$work/$name.264" -f rawvideo -pix_fmt yuv420p \
    -y "$work/$name.decoded"; then
    echo "$name: ffmpeg could not decode the stream"
    exit 1
  fi
  if ! cmp "$work/$name.recon" "$work/$name.decoded"; then
    echo "$name: decoded pictures differ from the reconstruction"
    exit 1
  fi
  # With the filter on, a decoder that skips it must see other pictures: the
  # comparison above then proves that the encoder filtered as it should.
  # Noise may leave it nothing to smooth (every step beyond alpha or beta),
  # so its clips prove nothing either way.
  if [ "$idc" != 1 ] && [ "$src" != noise ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -skip_loop_filter all -f h264 -i "$work/$name.264" -f rawvideo \
      -pix_fmt yuv420p -y "$work/$name.unfiltered"
    if cmp -s "$work/$name.recon" "$work/$name.unfiltered"; then
      echo "$name: the loop filter changed nothing"
      exit 1
    fi
  fi
  if [ "$required" != "-" ]; then
    # name: at least one event; name>K: more than K.
    for need in ${required//,/ }; do
      event=${need%%>*}
      least=0
      [ "$event" = "$need" ] || least=${need#*>}
      value=$(sed -n "s/.*\b$event=\([0-9]*\).*/\1/p" <<<"$counters")
      if [ -z "$value" ] || [ "$value" -le "$least" ]; then
        echo "$name: expected $need, counters: $counters"
        exit 1
      fi
    done
  fi
  echo "$name: bit-exact ($(stat -c %s "$work/$name.264") bytes; $counters)"
  count=$((count + 1))
done <<<"$cases"
echo "checked $count streams"
