#!/usr/bin/env bash
# A file that crashes FreeImage's loader, reached with Next Photo: Next Photo reads through
# MagickCore, which reads it without harm. (Named on the command line, see broken.sh.)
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

mkdir -p "$WORK/photos"
"$CONVERT" -size 600x400 xc:'#d02020' "$WORK/photos/a.jpg"
"$LUMORA_WRITE_HOSTILE" crashing-psd "$WORK/photos/b.jpg"
start_xvfb

# With Next Photo, the tenth toolbar button. Next Photo reads through MagickCore, which reads this
# file without harm: the photo is shown.
start_app "$WORK/photos/a.jpg"
main_window
MAIN=$win
check_pixel 208,32,32 "opened"
xdotool mousemove $((x + 255)) $((y + 34)) click 1
check_pixel_not 208,32,32 "Next Photo shows b.jpg"
kill -0 "$APP_PID" 2>/dev/null || fail "lumora ended on Next Photo"
[ -z "$(message_box)" ] || fail "a message on Next Photo"
focus "$win"
keys alt+f Up Return
wait_exit 10
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"
echo "PASS"
