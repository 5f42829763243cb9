#!/usr/bin/env bash
# Edits are not thrown away unasked: Negative, then File > Exit asks Save, Discard or Cancel; Cancel
# keeps the program running with the edited photo, and a photo without edits exits at once.
source "$(dirname "$0")/lib.sh"

cd "$WORK"
"$CONVERT" -size 1200x800 xc:'#d02020' a.jpg
start_xvfb
start_app a.jpg
main_window

# Waits until the screen pixel at ($cx, $cy) is near a colour.
wait_pixel() {
  local got
  for _ in $(seq 100); do
    screenshot "$WORK/s.png"
    got=$(pixel "$WORK/s.png" "$cx" "$cy")
    is_color "$got" "$1" && return 0
    sleep 0.1
  done
  fail "$2: pixel $got, expected about $1"
}

# The number of visible windows captioned "Lumora": the main window, and the question over it.
lumora_windows() { xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null | wc -l; }

wait_windows() {
  for _ in $(seq 100); do
    [ "$(lumora_windows)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "$2: $(lumora_windows) windows captioned Lumora, expected $1"
}

wait_pixel 208,32,32 "opened"
focus "$win"
keys alt+p Down Down Down Right Down Return     # Photo > Effects > Negative
wait_pixel 47,223,223 "after Negative"

keys alt+f x                                     # File > Exit
wait_windows 2 "the question"
keys Escape                                      # Cancel
wait_windows 1 "after Cancel"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended although Cancel was chosen"
wait_pixel 47,223,223 "the edited photo after Cancel"

# Undo back to the photo as read: nothing to ask, the program ends.
focus "$win"
keys ctrl+z
wait_pixel 208,32,32 "after Undo"
keys alt+f x
wait_exit 20
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"
echo "PASS"
