#!/usr/bin/env bash
# Right held down: a folder of twenty 24 MP JPEGs, nineteen presses 50 ms apart from the first,
# and the time from the last press to the twentieth photo on the X screen, for Lumora and the
# viewers Linux users know that are installed (apt-get install --no-install-recommends feh eog
# gthumb geeqie qimgv), each in a fresh Xvfb; as a ratio to djpeg's decode of one of the photos
# in the same run. Usage: bench/heldkeys.sh LUMORA_BINARY [RUNS]
set -euo pipefail
lumora=$(realpath "${1:?path of the lumora binary}")
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lumora-held.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$XDG_RUNTIME_DIR" "$work/folder"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

g++ -O2 -o "$work/probe" "$here/ScreenProbe.cpp" -lX11
# Nineteen green textures and a red one last, which the probe looks for.
convert -size 6000x4000 plasma:green-darkgreen -quality 92 "$work/green.jpg"
convert -size 6000x4000 plasma:red-darkred -quality 92 "$work/folder/p20.jpg"
for i in $(seq 1 19); do cp "$work/green.jpg" "$work/folder/p$(printf %02d "$i").jpg"; done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
reference=$(for _ in 1 2 3 4 5; do
  s=$(date +%s%N); djpeg -outfile /dev/null "$work/folder/p20.jpg"; e=$(date +%s%N); echo $(((e - s) / 1000000))
done | sort -n | head -1)
echo "djpeg of one 24 MP JPEG: ${reference} ms"

time_viewer() { # name command...
  local name=$1; shift
  command -v "$1" >/dev/null 2>&1 || { echo "$name: not installed"; return; }
  local times=()
  for _ in $(seq "$runs"); do
    Xvfb :72 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & local xvfb=$!
    local bus
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null | paste -sd' ')
    export DBUS_SESSION_BUS_ADDRESS=${bus% *}
    sleep 1
    (cd "$work" && DISPLAY=:72 exec "$@" "$work/folder/p01.jpg" >/dev/null 2>&1) & local app=$!
    # The first photo on screen and the viewer idle: its window, then a moment.
    for _ in $(seq 300); do DISPLAY=:72 xdotool search --onlyvisible --name . >/dev/null 2>&1 && break; sleep 0.1; done
    sleep 4
    DISPLAY=:72 xdotool search --onlyvisible --name . | tail -1 | xargs -r -I{} env DISPLAY=:72 xdotool windowactivate {} 2>/dev/null || true
    local t0 t1
    t0=$(date +%s%N)
    DISPLAY=:72 "$work/probe" 60000 >"$work/t" & local probe=$!
    DISPLAY=:72 xdotool key --delay 50 $(printf 'Right %.0s' $(seq 19))
    t1=$(date +%s%N)
    if wait $probe; then
      times+=("$(( ($(cat "$work/t") * 1000000 + t0 - t1) / 1000000 ))")
    else
      times+=(timeout)
    fi
    kill $app 2>/dev/null || true; wait $app 2>/dev/null || true
    kill $xvfb "${bus##* }" 2>/dev/null || true; wait $xvfb 2>/dev/null || true
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | grep -v timeout | median || true)
  [ -n "$m" ] || { echo "$name: never showed the twentieth photo"; return; }
  awk -v n="$name" -v m="$m" -v r="$reference" -v all="${times[*]}" \
    'BEGIN {printf "%-12s %6d ms after the last press  (runs: %s)  = %5.1f x djpeg\n", n, m, all, m / r}'
}

time_viewer lumora "$lumora"
time_viewer feh feh --scale-down
time_viewer eog eog
time_viewer gthumb gthumb
time_viewer geeqie geeqie
time_viewer qimgv qimgv
