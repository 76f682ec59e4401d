#!/usr/bin/env bash
# Configures and builds everything (the module, test programs, benchmarks),
# or only the targets named.
#   tools/build.sh [build-folder [target...]]
# Environment: BUILD_JOBS (compile jobs, default one a processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift $(( $# > 0 ? 1 : 0 ))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" "${targets[@]}"
