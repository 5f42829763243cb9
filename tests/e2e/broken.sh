#!/usr/bin/env bash
# Broken files on the command line, one of them a Photoshop file that crashes FreeImage's loader:
# the program says so in a message box over its window and keeps running with an empty window.
source "$(dirname "$0")/lib.sh"

printf 'not a photo at all' > text.jpg
{ printf '\xff\xd8\xff\xe0'; head -c 5000 /dev/urandom; } > garbage.jpg
"$LUMORA_WRITE_HOSTILE" crashing-psd crashing.psd
start_xvfb
for bad in text.jpg garbage.jpg crashing.psd; do
  start_app "$bad"
  box=$(wait_message_box)  # over the window, which shows while the file is read
  screenshot "$WORK/$bad.png"
  focus "$box"
  keys Return
  one_window() { [ "$(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null | wc -l)" = 1 ]; }
  wait_until one_window || fail "$bad: the message box stayed"
  win=$(wait_window Lumora)
  read -r x y w h < <(geometry "$win")
  [ "$w $h" = "768 640" ] || fail "$bad: expected the empty window, client $w x $h"
  focus "$win"
  keys alt+f Up Return
  wait_exit 10
  [ "$APP_RC" = 0 ] || fail "$bad: exit code $APP_RC"
done
echo "PASS"
