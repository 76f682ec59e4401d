#!/usr/bin/env bash
# Fails when a program or module of the build imports anything but system
# DLLs (a stray libstdc++ or libwinpthread import means the static link broke).
#   tools/check-imports.sh <build-folder>
set -euo pipefail
build=${1:?build folder}
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|msvcrt|shell32|shlwapi|comctl32|comdlg32|uxtheme|winmm|version|ws2_32|quartz|msdmo|d3d9|dxva2|hhctrl\.ocx|ntdll|setupapi|secur32|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$|^hhctrl\.ocx$'
status=0 count=0
while IFS= read -r -d '' module; do
  count=$((count + 1))
  while read -r dll; do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    if ! [[ $lower =~ $allowed ]]; then
      echo "FAIL: ${module#"$build"/} imports $dll"
      status=1
    fi
  done < <(i686-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$build" \( -path "$build/wineprefix" -o -name CMakeFiles \) -prune -o -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.ax' \) -print0)
[ "$count" -gt 0 ] || { echo "FAIL: no modules found in $build"; exit 1; }
[ $status = 0 ] && echo "all $count modules import only system DLLs"
exit $status
