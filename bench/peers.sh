#!/usr/bin/env bash
# The time from starting a viewer with a 24 MP JPEG to the photo on the screen, for Lumora and
# the viewers Linux users know, each in a fresh Xvfb, as a ratio to djpeg's decode of the same
# file measured in the same run. Viewers that are not installed are skipped; install them with
#   apt-get install --no-install-recommends feh eog lximage-qt qimgv gwenview
# Usage: bench/peers.sh LUMORA_BINARY [RUNS]
set -euo pipefail
lumora=$(realpath "${1:?path of the lumora binary}")
runs=${2:-3}
source "$(dirname "$0")/viewers-lib.sh"
# A red texture, so that the decode costs what a photo's does and the probe can see it.
convert -size 6000x4000 plasma:red-darkred -quality 92 "$work/photo.jpg"
reference=$(djpeg_ms "$work/photo.jpg")
echo "djpeg of the 24 MP JPEG: ${reference} ms"

one_run() {
  "$work/probe" 30000 >"$work/t" & local probe=$!
  (cd "$work" && exec "$@" "$work/photo.jpg" >/dev/null 2>&1) & local app=$!
  local shown=0
  wait $probe || shown=1
  kill $app 2>/dev/null || true; wait $app 2>/dev/null || true
  [ $shown = 0 ] && cat "$work/t"
}

time_viewer lumora "$lumora"
time_viewer feh feh --scale-down
time_viewer eog eog
time_viewer lximage-qt lximage-qt
time_viewer qimgv qimgv
time_viewer gwenview gwenview
