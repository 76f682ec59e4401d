#!/usr/bin/env bash
# Prepares this machine for building and testing: installs the Debian packages
# the build needs (skipping those already there), creates the build's own Wine
# prefix and starts one persistent wineserver and one Wine desktop for it.
# Their pids go to <build>/session.pids so that teardown.sh ends exactly those.
#   tools/setup.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)

# The 32-bit GStreamer plug-ins are what Wine's AVI splitter reads clips with.
packages=(make cmake wine wine32:i386 wine64 g++-mingw-w64-i686-posix mingw-w64-tools
          googletest ffmpeg xvfb x11-apps imagemagick
          gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
pids="$build/session.pids"
mkdir -p "$WINEPREFIX"
: >"$pids"

# A display of our own: Wine's desktop and COM's apartment windows need one.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
(setsid Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 & echo "xvfb $!" >>"$pids")
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=":$display"
echo "export DISPLAY=$DISPLAY" >"$build/session.env"

# Creating a prefix goes on in the background after wineboot returns; wait
# for all of it (the server it started exits when its last process does).
# A prefix whose creation was cut short (set-up interrupted) is made anew: the
# marker is written only once wineboot and everything it started have ended.
ready="$WINEPREFIX/.prefix-ready"
if [ ! -f "$ready" ]; then
  if [ -f "$WINEPREFIX/system.reg" ]; then
    echo "setup: the Wine prefix $WINEPREFIX was left unfinished; making it anew"
    timeout 20 wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  fi
  echo "setup: creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$ready"
fi

# One persistent wineserver: a wine process then starts in a tenth of a second.
# Its socket lives in a folder named after the prefix's device and inode.
socket=$(printf '/tmp/.wine-%s/server-%x-%x/socket' "$(id -u)" $(stat -c '%d %i' "$WINEPREFIX"))
(setsid wineserver -p -f </dev/null >/dev/null 2>&1 & echo "wineserver $!" >>"$pids")
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done

# A crashing program must print its backtrace and exit, not wait for someone
# to close a crash dialog on the virtual display.
crash_key='HKCU\Software\Wine\WineDbg'
wine reg add "$crash_key" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

# One desktop process for the whole run; CoInitialize would otherwise start one
# per test program and keep ctest's output pipe open after each.
desktop_pids() {
  for pid in $(pgrep -f 'explorer.exe /desktop' || true); do
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = S ] || [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = R ] || continue
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
# The first programs of a new server session start Wine's services, which can
# replace a desktop started too early: a desktop counts once a program has run
# beside it and it is still up.
desktop=
for _ in 1 2 3 4 5; do
  [ -n "$(desktop_pids)" ] || (setsid wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 50); do desktop=$(desktop_pids); desktop=${desktop%%$'\n'*}; [ -n "$desktop" ] && break; sleep 0.1; done
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  sleep 2
  [ -n "$desktop" ] && [[ $'\n'"$(desktop_pids)"$'\n' == *$'\n'"$desktop"$'\n'* ]] && break
  desktop=
done
[ -n "$desktop" ] || { echo "setup: the Wine desktop did not start"; exit 1; }
echo "desktop $desktop" >>"$pids"
echo "setup: ready ($(tr '\n' ' ' <"$pids"))"
