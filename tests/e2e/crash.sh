#!/usr/bin/env bash
# A file that crashes FreeImage's loader costs a message, never the program: named on the command
# line it leaves the empty window. Next Photo, which reads through MagickCore, shows it.
source "$(dirname "$0")/lib.sh"

# A visible window titled Lumora other than the main window $MAIN (a message box), or nothing.
MAIN=
message_box() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null); do
    [ "$id" = "$MAIN" ] && continue
    read -r _ _ bw _ < <(geometry "$id")
    [ "$bw" -lt 700 ] && { echo "$id"; return 0; }
  done
  return 0
}

wait_message_box() {
  local box
  for _ in $(seq 100); do
    box=$(message_box)
    [ -n "$box" ] && { echo "$box"; return 0; }
    kill -0 "$APP_PID" 2>/dev/null || fail "lumora ended: $1"
    sleep 0.1
  done
  fail "no message box: $1"
}

"$LUMORA_WRITE_HOSTILE" crashing-psd "$WORK/crashing.psd"
mkdir -p "$WORK/photos"
"$CONVERT" -size 600x400 xc:'#d02020' "$WORK/photos/a.jpg"
cp "$WORK/crashing.psd" "$WORK/photos/b.jpg"
start_xvfb

# On the command line.
start_app "$WORK/crashing.psd"
box=$(wait_message_box "crashing file on the command line")
screenshot "$WORK/cmdline.png"
focus "$box"
keys Return
sleep 0.5
win=$(wait_window Lumora)
read -r x y w h < <(geometry "$win")
[ "$w $h" = "768 640" ] || fail "expected the empty window, client $w x $h"
focus "$win"
keys alt+f Up Return
wait_exit 10
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"

# With Next Photo, the tenth toolbar button. Next Photo reads through MagickCore, which reads this
# file without harm: the photo is shown.
start_app "$WORK/photos/a.jpg"
win=$(wait_window Lumora)
MAIN=$win
sleep 1
read -r x y w h < <(geometry "$win")
cx=$((x + w / 2)); cy=$((y + h / 2 + 30))
check_pixel 208,32,32 "opened"
xdotool mousemove $((x + 255)) $((y + 34)) click 1
sleep 1.5
kill -0 "$APP_PID" 2>/dev/null || fail "lumora ended on Next Photo"
[ -z "$(message_box)" ] || fail "a message on Next Photo"
read -r x y w h < <(geometry "$win")
cx=$((x + w / 2)); cy=$((y + h / 2 + 30))
screenshot "$WORK/next.png"
got=$(pixel "$WORK/next.png" "$cx" "$cy")
! is_color "$got" 208,32,32 || fail "Next Photo did not show b.jpg"
focus "$win"
keys alt+f Up Return
wait_exit 10
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"
echo "PASS"
