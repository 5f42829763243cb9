#!/usr/bin/env bash
# Editing through the real program: Negative from the menu by keyboard, Undo with Ctrl+Z, Next
# Photo from its toolbar button, Crop For Print on a dragged box, Save As a PNG read back.
source "$(dirname "$0")/lib.sh"

cd "$WORK"
"$CONVERT" -size 1200x800 xc:'#d02020' a.jpg
"$CONVERT" -size 1200x800 xc:'#20c020' b.jpg
start_xvfb
start_app a.jpg
main_window
[ "$w $h" = "849 630" ] || fail "client size $w x $h"

check_pixel 208,32,32 "opened"
focus "$win"
keys alt+p Down Down Down Right Down Return     # Photo > Effects > Negative
check_pixel 47,223,223 "after Negative"
keys ctrl+z
check_pixel 208,32,32 "after Undo"

# Next Photo is the tenth button; the toolbar's layout is fixed by the style.
xdotool mousemove $((x + 255)) $((y + 34)) click 1
check_pixel 32,192,32 "after Next Photo"

# A left drag makes the 660 x 440 crop box around the pointer; Crop For Print puts it on a 4:3 canvas.
drag_crop_box
focus "$win"
keys alt+e Return
wait_size_change "$win" "$w $h" "Crop For Print"

keys alt+f Down Down Return                      # File > Save As...
dialog=$(wait_window "Saving Photo")
focus "$dialog"
xdotool type --delay 30 "$WORK/out.png"
keys Return
saved() { [ -s "$WORK/out.png" ] && identify "$WORK/out.png" >/dev/null 2>&1; }
wait_until saved || fail "nothing saved"
read -r format width height < <(identify -format '%m %w %h\n' "$WORK/out.png")
[ "$format" = PNG ] || fail "saved as $format"
[ $((width * 3 / 4)) = "$height" ] || fail "saved $width x $height is not the 4:3 canvas"
echo "PASS"
