#!/usr/bin/env bash
# Proves that a change left every output bit alone: the test host of this
# tree and that of a reference revision code the conformance tables' cases
# and a few 1080p camera-pan configurations in all four processor slots, and
# the streams and reconstructions must be equal byte for byte. Run by hand
# before landing speed work.
#   bench/identity_check.sh [build-folder [revision]]
# The revision defaults to the merge base of HEAD and main (with main merged
# in, that is main itself). Its host is built once under
# <build>/identity-ref/<commit>/ and its outputs are kept there, so a second
# check against the same revision codes only this tree.
# Environment: JOBS (parallel encodes, default 4), QUICK=1 (Generic and SSE3
# slots only), BUILD_JOBS (compile jobs of both builds, default one a
# processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
revision=${2:-$(git -C "$root" merge-base HEAD main)}
commit=$(git -C "$root" rev-parse --verify "$revision^{commit}")

if [ ! -s "$build/session.pids" ]; then
  "$root/tools/setup.sh" "$build" >/dev/null
  trap '"$root/tools/teardown.sh" "$build"' EXIT
fi
"$root/tools/build.sh" "$build" >/dev/null

# shellcheck source=bench/reference_host.sh
. "$root/bench/reference_host.sh"
ref="$build/identity-ref/$commit"
reference_host "$root" "$build/identity-ref" "$commit" >/dev/null

tables=("$root"/tests/conformance/*cases.txt)
quick=()
[ "${QUICK:-0}" = 1 ] && quick=(--quick)
python3 "$root/bench/identity_check.py" --run "$build/wine-run.sh" --host "$build/tools/swe_host/swe_host.exe" \
  --reference "$ref/build/tools/swe_host/swe_host.exe" --tables "${tables[@]}" --clips "$build/identity-clips" \
  --work "$build/identity-work" --reference-cache "$ref" --jobs "${JOBS:-4}" "${quick[@]}"
