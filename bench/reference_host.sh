# Sourced by the benchmarks that compare this tree with a reference revision.
# reference_host <root> <folder> <commit> [native]: builds the revision's
# test host once under <folder>/<commit>/ (the Windows host, or with
# "native" the 32-bit Linux one of bench/native) and prints its path.
# BUILD_JOBS sets the compile jobs (default one a processor).
reference_host() {
  local root=$1 ref commit=$3 kind=${4:-windows} host
  # Absolute, since cmake runs from elsewhere and the toolchain path is built from it.
  ref=$(mkdir -p "$2" && cd "$2" && pwd)/$3
  if [ "$kind" = native ]; then host="$ref/build/swe_host/swe_host"; else host="$ref/build/tools/swe_host/swe_host.exe"; fi
  if [ ! -f "$host" ]; then
    echo "building the reference host of ${commit:0:12}" >&2
    rm -rf "$ref/src"
    mkdir -p "$ref/src"
    git -C "$root" archive "$commit" | tar -x -C "$ref/src"
    if [ "$kind" = native ]; then
      cmake -S "$ref/src/bench/native" -B "$ref/build" >/dev/null
    else
      cmake -S "$ref/src" -B "$ref/build" -DCMAKE_TOOLCHAIN_FILE="$ref/src/cmake/toolchain-mingw-i686.cmake" >/dev/null
    fi
    # A Windows host's build runs its profile's training under Wine: in the
    # prefix of the build folder that holds <folder>, not a new one.
    WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$ref")/.." && pwd)/wineprefix} \
      cmake --build "$ref/build" --target swe_host -j"${BUILD_JOBS:-$(nproc)}" >/dev/null
  fi
  echo "$host"
}
