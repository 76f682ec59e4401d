#!/usr/bin/env bash
# Registers a scratch copy of the test COM server with Wine's regsvr32 and
# checks the result through the registry (reg query) and the system device
# enumerator; then unregisters it and checks that everything is gone.
#   registration_test.sh <build-folder> <module.dll> <registration_probe.exe>
set -euo pipefail
build=$1 module=$2 probe=$3
run="$build/wine-run.sh"
transform='{6C1D6F9A-2B1E-4F4B-9F0D-5E1A7A3C2B01}'
dmo='{6C1D6F9A-2B1E-4F4B-9F0D-5E1A7A3C2B02}'

scratch=$(mktemp -d "$build/registration.XXXXXX")
copy="$scratch/platform_test_module.dll"
cp "$module" "$copy"
winpath="Z:${copy//\//\\}"
registered=0
cleanup() {
  if [ "$registered" = 1 ]; then "$run" regsvr32 /u /s "$winpath" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "registration_test: $*" >&2; exit 1; }

# Prints the values of HKCR\CLSID\<clsid>\InprocServer32, or fails.
server_key() { "$run" reg query "HKCR\\CLSID\\$1\\InprocServer32" 2>/dev/null | tr -d '\r'; }

"$run" regsvr32 /s "$winpath" || fail "regsvr32 failed with $?"
registered=1
for clsid in "$transform" "$dmo"; do
  values=$(server_key "$clsid") || fail "no InprocServer32 key for $clsid"
  grep -qiF "$winpath" <<<"$values" || fail "$clsid is not served by $winpath: $values"
  grep -qE 'ThreadingModel[[:space:]]+REG_SZ[[:space:]]+Both' <<<"$values" ||
    fail "$clsid has no ThreadingModel Both: $values"
done
"$run" "$probe" listed "$transform" || fail "the device enumerator does not list the filter ($?)"

"$run" regsvr32 /u /s "$winpath" || fail "unregistering failed with $?"
registered=0
for clsid in "$transform" "$dmo"; do
  if server_key "$clsid" >/dev/null; then fail "$clsid is still registered"; fi
done
status=0
"$run" "$probe" listed "$transform" || status=$?
[ "$status" = 1 ] || fail "the device enumerator still lists the filter (probe said $status)"
echo "registration_test: registered, listed and removed"
