#!/usr/bin/env bash
# Window fitting on a 16:9 screen with a window manager that frames the window: a 3:2 photo, a 2:3
# photo and a 4:3 crop result each get a frame wholly on the screen, title bar and status bar
# included, with the photo in its proportions.
source "$(dirname "$0")/lib.sh"
SCREEN_W=1920
SCREEN_H=1080

cd "$WORK"
"$CONVERT" -size 3000x2000 xc:'#d02020' landscape.jpg
"$CONVERT" -size 2000x3000 xc:'#2020d0' portrait.jpg
start_xvfb
start_wm

# The bounding box "w h" of the screen's pixels near a colour.
photo_box() {
  screenshot "$WORK/s.png"
  "$CONVERT" "$WORK/s.png" -fuzz 12% -fill black +opaque "$1" -trim -format '%w %h\n' info:
}

# Waits until the photo of this colour shows w:h within 3 % and at least 600 pixels high.
photo_shaped() {
  local colour=$1 w=$2 h=$3
  read -r BW BH < <(photo_box "$colour")
  [ "$BH" -ge 600 ] && [ $((BW * h * 100)) -ge $((BH * w * 97)) ] && [ $((BW * h * 100)) -le $((BH * w * 103)) ]
}
wait_photo_shape() {
  wait_until photo_shaped "$1" "$2" "$3" || fail "$4: the photo shows as $BW x $BH, not $2:$3"
}

stop_app() {
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=
  wait_no_window Lumora
}

start_app landscape.jpg
win=$(wait_window Lumora)
wait_frame_on_screen "$win" "3:2 photo"
wait_photo_shape '#d02020' 3 2 "3:2 photo"
stop_app

start_app portrait.jpg
win=$(wait_window Lumora)
wait_frame_on_screen "$win" "2:3 photo"
wait_photo_shape '#2020d0' 2 3 "2:3 photo"
stop_app

# Crop For Print puts the boxed part on a white 4:3 canvas, which the frame refits to.
start_app landscape.jpg
win=$(wait_window Lumora)
wait_frame_on_screen "$win" "before the crop"
wait_photo_shape '#d02020' 3 2 "before the crop"
read -r x y w h < <(geometry "$win")
cx=$((x + w / 2)); cy=$((y + h / 2 + 30))
# The box is dragged as soon as the photo shows, perhaps over its first look while the photo
# itself is still read: it is kept, and Crop For Print runs on it once the photo is there.
focus "$win"
drag_crop_box
keys alt+e Return
refitted() { size_is_not "$win" "$w $h"; }
wait_until refitted || {
  BOX=$(xdotool search --onlyvisible --name '^(Nothing to crop!|Cropping Box Out of Window!)$' 2>/dev/null |
        head -n1 || true)
  fail "Crop For Print did not crop the box dragged as the photo showed${BOX:+ (a message box came instead)}"
}
size_is_not "$win" "$w $h" || fail "the frame did not refit after Crop For Print"
wait_frame_on_screen "$win" "4:3 crop result"
echo "PASS"
