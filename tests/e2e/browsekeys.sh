#!/usr/bin/env bash
# Browsing the folder from the keyboard and with the mouse's side buttons, on the real program:
# Right, Page Down and Space go forward, Left, Page Up and Backspace back, as do buttons 9 and 8.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/folder"
"$CONVERT" -size 400x300 xc:'#d03030' "$WORK/folder/a.jpg"
"$CONVERT" -size 400x300 xc:'#30d030' "$WORK/folder/b.jpg"
"$CONVERT" -size 400x300 xc:'#3030d0' "$WORK/folder/c.jpg"
red=208,48,48 green=48,208,48 blue=48,48,208

start_xvfb
start_app "$WORK/folder/a.jpg"
main_window
focus "$win"
check_pixel "$red" "as opened"

# Each step: what to press, the photo it must show.
step() {
  local how=$1 what=$2 expect=$3
  if [ "$how" = key ]; then keys "$what"; else xdotool mousemove "$cx" "$cy" click "$what"; fi
  check_pixel "$expect" "after $how $what"
}
step key Right "$green"
step key space "$blue"
step key Left "$green"
step key BackSpace "$red"
step key Next "$green"     # Page Down
step key Prior "$red"      # Page Up
step button 9 "$green"     # forward
step button 8 "$red"       # back
echo "PASS"
