#!/usr/bin/env bash
# Edits are not thrown away unasked: Negative, then File > Exit asks Save, Discard or Cancel; Cancel
# keeps the program running with the edited photo, and a photo without edits exits at once.
source "$(dirname "$0")/lib.sh"

cd "$WORK"
"$CONVERT" -size 1200x800 xc:'#d02020' a.jpg
start_xvfb
start_app a.jpg
main_window


# The number of visible windows captioned "Lumora": the main window, and the question over it.
lumora_windows() { xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null | wc -l; }

windows_are() { [ "$(lumora_windows)" = "$1" ]; }
wait_windows() {
  wait_until windows_are "$1" || fail "$2: $(lumora_windows) windows captioned Lumora, expected $1"
}

check_pixel 208,32,32 "opened"
focus "$win"
keys alt+p Down Down Down Right Down Return     # Photo > Effects > Negative
check_pixel 47,223,223 "after Negative"

keys alt+f x                                     # File > Exit
wait_windows 2 "the question"
keys Escape                                      # Cancel
wait_windows 1 "after Cancel"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended although Cancel was chosen"
check_pixel 47,223,223 "the edited photo after Cancel"

# Undo back to the photo as read: nothing to ask, the program ends.
focus "$win"
keys ctrl+z
check_pixel 208,32,32 "after Undo"
keys alt+f x
wait_exit 20
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"
echo "PASS"
