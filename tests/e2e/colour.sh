#!/usr/bin/env bash
# The screen's own colours: a photo in Adobe RGB is drawn converted to sRGB on a screen that says
# nothing of its colours, and as its own numbers on a screen whose colour manager has set an Adobe
# RGB profile on the root window (_ICC_PROFILE): the conversion is to the screen's profile.
source "$(dirname "$0")/lib.sh"
SET_PROFILE=${LUMORA_SET_SCREEN_PROFILE:?path of lumora_set_screen_profile}
ADOBE=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc

# Tagged with the profile, its numbers unchanged; a flat green that is more saturated in sRGB terms.
"$CONVERT" -size 600x400 xc:'rgb(30,160,60)' -profile "$ADOBE" "$WORK/adobe.png"
in_srgb=$("$CONVERT" "$WORK/adobe.png" -black-point-compensation -intent perceptual \
  -profile /usr/share/color/icc/sRGB.icc -crop 1x1+0+0 -depth 8 \
  -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info:)

# Within a few levels of the expected colour (lcms2 directly and through ImageMagick round apart).
near() {
  awk -v a="$1" -v b="$2" 'BEGIN{split(a,p,",");split(b,q,",");for(i=1;i<=3;i++){d=p[i]-q[i];if(d<0)d=-d;if(d>4)exit 1}}'
}

# Waits until the middle of the photo shows the colour; fails with what it shows instead.
wait_photo_colour() {
  local win x y w h got=
  win=$(wait_window Lumora)
  shows() {
    read -r x y w h < <(geometry "$win")
    screenshot "$WORK/s.png"
    got=$(pixel "$WORK/s.png" $((x + w / 2)) $((y + h / 2 + 20)))
    near "$got" "$1"
  }
  wait_until shows "$1" && return 0
  fail "$2: the photo shows $got at ($((x + w / 2)),$((y + h / 2 + 20))) of a $w x $h window, expected about $1"
}

start_xvfb
start_app "$WORK/adobe.png"
wait_photo_colour "$in_srgb" "no screen profile: converted to sRGB"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true

"$SET_PROFILE" "$ADOBE" || fail "could not set the screen's profile"
start_app "$WORK/adobe.png"
wait_photo_colour "30,160,60" "an Adobe RGB screen: the photo's own numbers"
echo "PASS"
