#!/usr/bin/env bash
# The real program with a photo: the window fits the photo on Xvfb's screen, a left drag shows the
# dotted crop frame, a plain left double-click removes it.
source "$(dirname "$0")/lib.sh"

# 1200 x 800, too wide for the 1024 x 768 screen: 849 x 566 plus 64, at (87, 69).
"$CONVERT" -size 1200x800 gradient:'#c04040-#4040c0' "$WORK/photo.jpg"
start_xvfb
start_app "$WORK/photo.jpg"
win=$(wait_window Lumora)
wait_settled "$win"
read -r x y w h < <(geometry "$win")
[ "$w $h" = "849 630" ] || fail "client size $w x $h, expected 849 x 630"
[ "$x $y" = "87 69" ] || fail "client position $x,$y, expected 87,69"

# Find the view: the photo starts below the bars. Sample a point well inside it.
screenshot "$WORK/before.png"
focus "$win"
cx=$((x + 424)); cy=$((y + 350))
# The box is 660 x 440 around the pointer: its left edge runs 330 pixels to the left.
left=$((cx + 8 - 330))
# How many of 8 pixels down the frame's left edge differ from the screen before the drag.
edge_changes() {
  screenshot "$WORK/now.png"
  changed=0
  for dy in 0 1 2 3 4 5 6 7; do
    a=$(pixel "$WORK/before.png" "$left" $((cy + dy)))
    b=$(pixel "$WORK/now.png" "$left" $((cy + dy)))
    [ "$a" != "$b" ] && changed=$((changed + 1))
  done
}
# A one-pixel checkerboard: about every other pixel of the edge is inverted.
dotted_edge() { edge_changes; [ "$changed" -ge 3 ] && [ "$changed" -le 5 ]; }
no_edge() { edge_changes; [ "$changed" -eq 0 ]; }

xdotool mousemove "$cx" "$cy" mousedown 1 mousemove $((cx + 4)) $((cy + 2)) sleep 0.2 mousemove $((cx + 8)) $((cy + 4)) mouseup 1
wait_until dotted_edge || fail "expected a dotted frame edge at x=$left, $changed of 8 pixels changed"

xdotool click --repeat 2 --delay 80 1
wait_until no_edge || fail "the frame is still shown after a double-click"
echo "PASS"
