#!/usr/bin/env bash
# A photo named on the command line browses its own folder, not the folder the program was
# started in; and a named pipe among the folder's photos is passed over without a wait.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/photos" "$WORK/elsewhere"
"$CONVERT" -size 600x400 xc:'#d02020' "$WORK/photos/a.jpg"
mkfifo "$WORK/photos/b.jpg"
"$CONVERT" -size 600x400 xc:'#20c020' "$WORK/photos/c.jpg"
"$CONVERT" -size 600x400 xc:'#2020d0' "$WORK/elsewhere/a2.jpg"  # in the starting folder: never shown
cd "$WORK/elsewhere"
start_xvfb
start_app "$WORK/photos/a.jpg"
main_window

check_pixel 208,32,32 "opened"
# Next Photo is the tenth toolbar button.
xdotool mousemove $((x + 255)) $((y + 34)) click 1
check_pixel 32,192,32 "Next Photo passes the pipe and shows c.jpg of the photo's own folder"
xdotool mousemove $((x + 255)) $((y + 34)) click 1
check_pixel 208,32,32 "Next Photo wraps round to a.jpg"
[ "$(cat "$WORK/elsewhere/test.data")" = "$WORK/photos/a.jpg" ] || fail "trace file: $(cat "$WORK/elsewhere/test.data")"
echo "PASS"
