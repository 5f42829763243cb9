#!/usr/bin/env bash
# Right held down: a folder of twenty 24 MP JPEGs, nineteen presses 50 ms apart from the first,
# and the time from the last press to the twentieth photo on the X screen, for Lumora and the
# viewers Linux users know that are installed (apt-get install --no-install-recommends feh eog
# gthumb geeqie qimgv), each in a fresh Xvfb; as a ratio to djpeg's decode of one of the photos
# in the same run. Usage: bench/heldkeys.sh LUMORA_BINARY [RUNS]
set -euo pipefail
lumora=$(realpath "${1:?path of the lumora binary}")
runs=${2:-3}
source "$(dirname "$0")/viewers-lib.sh"
mkdir -p "$work/folder"
# Nineteen green textures and a red one last, which the probe looks for.
convert -size 6000x4000 plasma:green-darkgreen -quality 92 "$work/green.jpg"
convert -size 6000x4000 plasma:red-darkred -quality 92 "$work/folder/p20.jpg"
for i in $(seq 1 19); do cp "$work/green.jpg" "$work/folder/p$(printf %02d "$i").jpg"; done
reference=$(djpeg_ms "$work/folder/p20.jpg")
echo "djpeg of one 24 MP JPEG: ${reference} ms"

what=" after the last press"
one_run() {
  (cd "$work" && exec "$@" "$work/folder/p01.jpg" >/dev/null 2>&1) & local app=$!
  # The first photo on screen and the viewer idle: its window, then a moment.
  for _ in $(seq 300); do xdotool search --onlyvisible --name . >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 4
  xdotool search --onlyvisible --name . | tail -1 | xargs -r -I{} xdotool windowactivate {} 2>/dev/null || true
  local t0 t1 shown=0
  t0=$(date +%s%N)
  "$work/probe" 60000 >"$work/t" & local probe=$!
  xdotool key --delay 50 $(printf 'Right %.0s' $(seq 19))
  t1=$(date +%s%N)
  wait $probe || shown=1
  kill $app 2>/dev/null || true; wait $app 2>/dev/null || true
  [ $shown = 0 ] && echo $((($(cat "$work/t") * 1000000 + t0 - t1) / 1000000))
}

time_viewer lumora "$lumora"
time_viewer feh feh --scale-down
time_viewer eog eog
time_viewer gthumb gthumb
time_viewer geeqie geeqie
time_viewer qimgv qimgv
