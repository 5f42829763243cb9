#!/usr/bin/env bash
# Uncovering the window repaints it, and a repaint clears the boxes: a crop box covered by another
# window and uncovered is gone from the screen and from the program, so Crop For Print then says
# there is nothing to crop. Without the cover the same box is cropped.
source "$(dirname "$0")/lib.sh"

cd "$WORK"
"$CONVERT" -size 1200x800 xc:'#d02020' a.jpg
"$CONVERT" -size 400x300 xc:'#2040d0' cover.png
start_xvfb
start_app a.jpg
main_window

# Covered and uncovered: nothing to crop.
drag_crop_box
display -title Cover -geometry "+$((cx - 200))+$((cy - 150))" cover.png &
COVER_PID=$!
wait_window Cover >/dev/null
sleep 0.5
kill "$COVER_PID"
wait "$COVER_PID" 2>/dev/null || true
wait_no_window Cover
sleep 0.5
focus "$win"
keys alt+e Return                                 # Edit > Crop For Print
box=$(wait_window "Nothing to crop!")
focus "$box"
keys Return
wait_no_window "Nothing to crop!"
read -r _ _ w2 h2 < <(geometry "$win")
[ "$w2 $h2" = "$w $h" ] || fail "the photo was cropped although its box had been uncovered away"

# Left in view, the same box is cropped: the window refits to the 4:3 canvas.
drag_crop_box
focus "$win"
keys alt+e Return
wait_size_change "$win" "$w $h" "a box left in view is cropped"
echo "expose: ok"
