#!/usr/bin/env bash
# Right held down over a folder of twenty photos, on the real program: nineteen presses 50 ms
# apart land on the twentieth, every press counted, and no photo passed on the way holds it up.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/folder"
for i in $(seq 1 19); do
  "$CONVERT" -size 1200x800 "xc:rgb(40,$((100 + i * 5)),40)" -quality 90 "$WORK/folder/p$(printf %02d "$i").jpg"
done
"$CONVERT" -size 1200x800 'xc:rgb(40,40,220)' -quality 90 "$WORK/folder/p20.jpg"
first=40,105,40 last=40,40,220

start_xvfb
start_app "$WORK/folder/p01.jpg"
main_window
focus "$win"
check_pixel "$first" "as opened"

start=$(date +%s%N)
xdotool key --delay 50 $(printf 'Right %.0s' $(seq 19))
pressed=$(date +%s%N)
check_pixel "$last" "after nineteen presses"
shown=$(date +%s%N)
echo "last press to the twentieth photo on screen: $(((shown - pressed) / 1000000)) ms (presses took $(((pressed - start) / 1000000)) ms)"
# Settled there: no press is still on its way.
sleep 1
check_pixel "$last" "a second later"
echo "PASS"
