#!/usr/bin/env bash
# The product module's registration with Wine's regsvr32, in a Wine prefix of
# the test's own (the build's registry as it was, the build's drive and
# system folders), checked with Wine's own tools: reg export of every key the
# module touches against the expected file, the system device enumerator,
# the filter mapper's matching and DMOEnum/DMOGetTypes.
#   module_registration_test.sh <build> <QVH264Encoder.ax> <registration_probe.exe> <expected.reg>
set -euo pipefail
build=$1 module=$2 probe=$3 expected=$4
fail() { echo "module_registration_test: $*" >&2; exit 1; }

scratch=$(mktemp -d "$build/module-registration.XXXXXX")
prefix="$scratch/prefix"
syswow64_copy=
server_pid=
cleanup() {
  [ -n "$syswow64_copy" ] && rm -f "$syswow64_copy"
  WINEPREFIX="$prefix" timeout 20 wineserver -k 2>/dev/null || true
  # The prefix's server is persistent, and on a loaded machine it has outlived
  # the kill request above (found idle after its prefix was removed): end it
  # by pid as well, if the pid is still that server's.
  if [ -n "$server_pid" ] && grep -qs '^wineserver' "/proc/$server_pid/comm"; then
    kill "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A prefix of its own: the build's registry files, its drive by link.
mkdir -p "$prefix"
cp "$build/wineprefix/"*.reg "$build/wineprefix/.update-timestamp" "$prefix/"
ln -s "$build/wineprefix/drive_c" "$prefix/drive_c"
cp -a "$build/wineprefix/dosdevices" "$prefix/"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
[ -f "$build/session.env" ] && . "$build/session.env"
setsid wineserver -p -f </dev/null >/dev/null 2>&1 &
server_pid=$!
wine cmd /c exit >/dev/null 2>&1 || true
run() { wine "$@" </dev/null; }
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

mkdir -p "$scratch/a" "$scratch/b"
cp "$module" "$scratch/a/QVH264Encoder.ax"
cp "$module" "$scratch/b/QVH264Encoder.ax"
copy_a=$(winpath "$scratch/a/QVH264Encoder.ax")
copy_b=$(winpath "$scratch/b/QVH264Encoder.ax")

filter='{846D5599-CDAD-4614-9B80-5D36657A4FC5}'
dmo='228280D0-F84C-4E67-BC09-DF261EA438AD'
advanced='2EEEFCF4-6068-4F96-B222-C0B58E812D7F'
encoders='33D9A760-90C8-11D0-BD43-00A0C911CE86'
library='{F05ECC05-91FB-4616-9F7E-91AD0061E03E}'
instances='HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance'
interfaces=(8D3321BF-6A88-495F-992B-818D36BF99CB AE8EA116-E507-49E8-9EAA-8D097529CC05
            8886A53D-3BB4-4393-9029-3946C83D57D2 0F73C5F0-0528-406F-9C5C-5E6FE97CBA1B
            509CAB8F-DD23-4AAC-BC5F-B417CF54820F C7D4BCA3-A7DE-46AA-8A9F-A45F5158140F
            F9AE0BDA-FE35-4E78-AB78-F60B4B89B232 C48C22F9-0388-4D9E-AD4D-A4FF6A359B61
            D7D1D172-55CE-4905-AFEA-76178B9FDB2D 9F431735-E4B9-4684-B84B-F26480BF4A5F
            2808DBF2-4E0F-4473-9574-0A67FF3F40D1 AF8E6748-39E9-4E2E-97F7-8D6642FB564C
            4AF41E9C-5B59-4319-A9EA-308AA2193DE0 D6B923AE-FDDA-4F43-B964-5D2B81ACD1C5)
# Every key the module writes; the DMO keys are those another copy keeps.
dmo_keys=("HKCR\\CLSID\\{$dmo}" "HKCR\\CLSID\\{$advanced}"
          "HKCR\\DirectShow\\MediaObjects\\$dmo" "HKCR\\DirectShow\\MediaObjects\\$advanced"
          "HKCR\\DirectShow\\MediaObjects\\Categories\\$encoders\\$dmo"
          "HKCR\\DirectShow\\MediaObjects\\Categories\\$encoders\\$advanced"
          'HKCR\Windows Media')
keys=("HKCR\\CLSID\\$filter" 'HKCR\CLSID\{AF16781B-E5A4-465F-8D9C-D3EF08EB5D30}'
      'HKCR\CLSID\{7B68D3ED-48D8-49B7-B60B-F73339109DC7}' "$instances\\$filter"
      "$instances\\ORVO H264 Encoder (4.0)" "HKCR\\TypeLib\\$library" "${dmo_keys[@]}")
for iid in "${interfaces[@]}"; do keys+=("HKCR\\Interface\\{$iid}"); done

# The keys' contents, one section per key, with the module folders named.
# Keys under "Windows Media" that hold no value count as absent: the list's
# key may be shared with other products and is left in place.
export_keys() {
  local out=$1; shift
  local script="$scratch/export.cmd" key i=0
  # One Wine process exports every key (a process per key is most of the
  # test's time on a loaded machine); a key that is absent leaves no file.
  rm -f "$scratch"/export-*.reg
  : >"$script"
  for key in "$@"; do
    i=$((i + 1))
    printf 'reg export "%s" "%s" /y >nul 2>&1\r\n' "$key" "$(winpath "$scratch/export-$i.reg")" >>"$script"
  done
  run cmd /c "$(winpath "$script")" >/dev/null 2>&1 || true
  : >"$out"
  i=0
  for key in "$@"; do
    i=$((i + 1))
    echo "; $key" >>"$out"
    if [ -f "$scratch/export-$i.reg" ]; then
      iconv -f UTF-16LE -t UTF-8 "$scratch/export-$i.reg" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' |
        grep -v -e '^Windows Registry Editor' -e '^$' >>"$out" || true
    fi
  done
  local a b
  a=$(printf '%s' "$(winpath "$scratch/a")" | sed 's/\\/\\\\\\\\/g')
  b=$(printf '%s' "$(winpath "$scratch/b")" | sed 's/\\/\\\\\\\\/g')
  sed -i -e "s|$a|@COPY_A@|g" -e "s|$b|@COPY_B@|g" "$out"
  awk '/^\[HKEY_CLASSES_ROOT\\Windows Media/ { held = $0; next }
       held != "" && /^[^[;]/ { print held; held = "" }
       /^\[/ || /^;/ { held = "" }
       { print }' "$out" >"$out.tmp" && mv "$out.tmp" "$out"
}
same() { diff -u "$1" "$2" >&2 || fail "$3"; }

export_keys "$scratch/fresh.reg" "${keys[@]}"
grep -q '^\[' "$scratch/fresh.reg" && fail "the prefix is not fresh: $(grep '^\[' "$scratch/fresh.reg" | head -3)"

# Registration writes exactly the expected entries, and again the same.
run regsvr32 /s "$copy_a" || fail "regsvr32 failed with $?"
export_keys "$scratch/registered.reg" "${keys[@]}"
same "$expected" "$scratch/registered.reg" "the registry differs from the expected entries"
run regsvr32 /s "$copy_a" || fail "registering again failed with $?"
export_keys "$scratch/again.reg" "${keys[@]}"
same "$scratch/registered.reg" "$scratch/again.reg" "registering twice changed the registry"

# What hosts see of it: the device enumerator, the filter mapper, DMOEnum.
run "$probe" listed "$filter" || fail "the device enumerator does not list the filter ($?)"
video='{73646976-0000-0010-8000-00AA00389B71}' stream='{E436EB83-524F-11CE-9F53-0020AF0BA770}'
fourcc() { printf '{%08X-0000-0010-8000-00AA00389B71}' "$(printf '%s' "$1" | od -An -tu4 | tr -d ' ')"; }
rgb24='{E436EB7D-524F-11CE-9F53-0020AF0BA770}' rgb32='{E436EB7E-524F-11CE-9F53-0020AF0BA770}'
rgb555='{E436EB7C-524F-11CE-9F53-0020AF0BA770}' avc1_iso='{31637661-5349-4D4F-4544-494154595045}'
types=()
for f in YV12 I420 IYUV YUY2 UYVY NV12; do types+=("in:$video:$(fourcc $f)"); done
types+=("in:$video:$rgb32" "in:$video:$rgb24" "in:$video:$rgb555")
for f in Q264 QX64 h264 avc1 H264; do types+=("out:$video:$(fourcc $f)"); done
types+=("out:$video:$avc1_iso" "out:$stream:$(fourcc h264)")
run "$probe" mapper "$filter" 200000 "${types[@]}" | tr -d '\r' >"$scratch/mapper.txt" || fail "the mapper probe failed"
mapper_expected=$(for t in "${types[@]}"; do
  case "$t" in *"$(fourcc NV12)"|*"$rgb555"|*"$video:$(fourcc H264)") echo "$t no";; *) echo "$t yes";; esac
done)
same <(echo "$mapper_expected") "$scratch/mapper.txt" "the filter mapper does not match the registered pin types"
[ "$(run "$probe" mapper "$filter" 200001 "in:$video:$(fourcc YV12)" | tr -d '\r')" = "in:$video:$(fourcc YV12) no" ] ||
  fail "the filter is matched above its merit (MERIT_DO_NOT_USE)"
run "$probe" dmos "{$encoders}" | tr -d '\r' >"$scratch/dmos.txt" || fail "the DMO enumeration failed"
dmo_expected() {
  echo "{$1} $2"
  for f in YV12 I420 IYUV NV12 YUY2 UYVY; do echo "  in $video $(fourcc $f)"; done
  echo "  in $video $rgb24"
  echo "  in $video $rgb32"
  echo "  out $video $(fourcc "$3")"
}
for entry in "$dmo|ORVO H264 Encoder 4 (DMO)|Q264" "$advanced|ORVO H264 Encoder Advanced 4 (DMO)|QX64"; do
  IFS='|' read -r clsid name subtype <<<"$entry"
  awk -v head="{$clsid}" 'index($0, head) == 1 { on = 1; print; next } /^[^ ]/ { on = 0 } on' \
    "$scratch/dmos.txt" >"$scratch/dmo.txt"
  same <(dmo_expected "$clsid" "$name" "$subtype") "$scratch/dmo.txt" "DMOEnum/DMOGetTypes give another entry for $name"
done

# Unregistering removes everything it wrote, and nothing of others: another
# product's encoder-list values and the user's settings stay.
run regsvr32 /u /s "$copy_a" || fail "unregistering failed with $?"
export_keys "$scratch/removed.reg" "${keys[@]}"
same "$scratch/fresh.reg" "$scratch/removed.reg" "unregistering left entries behind"
settings='HKCU\SOFTWARE\ORVO Technologies, Inc.\DShow\Codecs\QCODCH2644'
run reg add 'HKCR\Windows Media\WMSDK\VideoEncode' /v h264 /t REG_SZ /d '' /f >/dev/null
run reg add 'HKCR\Windows Media\WMSDK\VideoEncode' /v avc1 /t REG_SZ /d '' /f >/dev/null
run reg add "$settings" /v MaxBitRate /t REG_DWORD /d 1000000 /f >/dev/null
run regsvr32 /s "$copy_a" || fail "regsvr32 failed with $?"
run regsvr32 /u /s "$copy_a" || fail "unregistering failed with $?"
for value in h264 avc1; do
  run reg query 'HKCR\Windows Media\WMSDK\VideoEncode' /v "$value" >/dev/null 2>&1 ||
    fail "the encoder list lost another product's value $value"
done
run reg query "$settings" /v MaxBitRate >/dev/null 2>&1 || fail "unregistering deleted the user's settings"
run reg delete 'HKCR\Windows Media\WMSDK\VideoEncode' /v h264 /f >/dev/null
run reg delete 'HKCR\Windows Media\WMSDK\VideoEncode' /v avc1 /f >/dev/null
run reg delete 'HKCU\SOFTWARE\ORVO Technologies, Inc.' /f >/dev/null

# Two copies: B registered, then A; unregistering B leaves A's DMO entries
# (and removes the filter, the pages and the type library, which are shared).
run regsvr32 /s "$copy_b" || fail "regsvr32 of the second copy failed with $?"
run regsvr32 /s "$copy_a" || fail "regsvr32 failed with $?"
run regsvr32 /u /s "$copy_b" || fail "unregistering the second copy failed with $?"
export_keys "$scratch/kept.reg" "${dmo_keys[@]}"
# The keys go through the environment: awk -v would read their backslashes
# as escapes (octal ones before the class ids' digits).
keep="$(printf '%s\n' "${dmo_keys[@]}")" awk 'BEGIN { n = split(ENVIRON["keep"], k, "\n"); for (i = 1; i <= n; ++i) want["; " k[i]] = 1 }
     /^; / { on = ($0 in want) } on' "$expected" >"$scratch/kept-expected.reg"
same "$scratch/kept-expected.reg" "$scratch/kept.reg" "unregistering another copy removed this copy's DMO entries"
run "$probe" listed "$filter" && fail "the filter is still listed after unregistering the second copy"
run regsvr32 /u /s "$copy_a" || fail "unregistering failed with $?"
export_keys "$scratch/removed.reg" "${keys[@]}"
same "$scratch/fresh.reg" "$scratch/removed.reg" "unregistering the last copy left entries behind"

# A 32-bit copy registered under the 32-bit system folder and unregistered
# through the system folder, as 32-bit processes on 64-bit Windows see it.
if [ -d "$prefix/drive_c/windows/syswow64" ]; then
  name="QVH264Encoder-test-$$.ax"
  syswow64_copy="$prefix/drive_c/windows/syswow64/$name"
  cp "$module" "$syswow64_copy"
  run regsvr32 /s "C:\\windows\\syswow64\\$name" || fail "regsvr32 in the 32-bit system folder failed with $?"
  run regsvr32 /u /s "C:\\windows\\system32\\$name" || fail "unregistering through the system folder failed with $?"
  export_keys "$scratch/removed.reg" "${keys[@]}"
  same "$scratch/fresh.reg" "$scratch/removed.reg" "the copy in the 32-bit system folder kept its DMO entries"
  rm -f "$syswow64_copy"
  syswow64_copy=
fi
echo "module_registration_test: registered, seen by the mapper and DMOEnum, kept for another copy and removed"
