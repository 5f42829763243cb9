#!/usr/bin/env bash
# The time from starting a viewer with a 24 MP JPEG to the photo on the screen, for Lumora and
# the viewers Linux users know, each in a fresh Xvfb, as a ratio to djpeg's decode of the same
# file measured in the same run. Viewers that are not installed are skipped; install them with
#   apt-get install --no-install-recommends feh eog lximage-qt qimgv gwenview
# Usage: bench/peers.sh LUMORA_BINARY [RUNS]
set -euo pipefail
lumora=$(realpath "${1:?path of the lumora binary}")
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lumora-peers.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

g++ -O2 -o "$work/probe" "$here/ScreenProbe.cpp" -lX11
# A red texture, so that the decode costs what a photo's does and the probe can see it.
convert -size 6000x4000 plasma:red-darkred -quality 92 "$work/photo.jpg"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# djpeg, best of five, in milliseconds.
reference=$(for _ in 1 2 3 4 5; do
  s=$(date +%s%N); djpeg -outfile /dev/null "$work/photo.jpg"; e=$(date +%s%N); echo $(((e - s) / 1000000))
done | sort -n | head -1)
echo "djpeg of the 24 MP JPEG: ${reference} ms"

time_viewer() { # name command...
  local name=$1; shift
  command -v "$1" >/dev/null 2>&1 || { echo "$name: not installed"; return; }
  local times=()
  for _ in $(seq "$runs"); do
    Xvfb :71 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & local xvfb=$!
    # A session bus, as on a desktop: lximage-qt ends at once without one.
    local bus
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null | paste -sd' ')
    export DBUS_SESSION_BUS_ADDRESS=${bus% *}
    sleep 1
    DISPLAY=:71 "$work/probe" 30000 >"$work/t" & local probe=$!
    (cd "$work" && DISPLAY=:71 exec "$@" "$work/photo.jpg" >/dev/null 2>&1) & local app=$!
    if wait $probe; then times+=("$(cat "$work/t")"); else times+=(timeout); fi
    kill $app 2>/dev/null || true; wait $app 2>/dev/null || true
    kill $xvfb "${bus##* }" 2>/dev/null || true; wait $xvfb 2>/dev/null || true
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | grep -v timeout | median || true)
  [ -n "$m" ] || { echo "$name: never showed the photo"; return; }
  awk -v n="$name" -v m="$m" -v r="$reference" -v all="${times[*]}" \
    'BEGIN {printf "%-12s %6d ms  (runs: %s)  = %5.1f x djpeg\n", n, m, all, m / r}'
}

time_viewer lumora "$lumora"
time_viewer feh feh --scale-down
time_viewer eog eog
time_viewer lximage-qt lximage-qt
time_viewer qimgv qimgv
time_viewer gwenview gwenview
