#!/usr/bin/env bash
# Starts the real program under Xvfb: one fixed-size window titled "Lumora", the About box
# opens and closes with Escape, File > Exit ends the program and the settings are written.
source "$(dirname "$0")/lib.sh"

start_xvfb
start_app
win=$(wait_window Lumora)

# Window managers read the size hints: minimum equal to maximum means no resizing.
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
min=$(echo "$hints" | sed -n 's/.*program specified minimum size: \([0-9]* by [0-9]*\).*/\1/p')
max=$(echo "$hints" | sed -n 's/.*program specified maximum size: \([0-9]* by [0-9]*\).*/\1/p')
[ -n "$min" ] && [ "$min" = "$max" ] || fail "window is resizable: $hints"

# No photo: 768 x 576 plus 64, centred on the 1024 x 768 screen.
read -r x y w h < <(geometry "$win")
[ "$w $h" = "768 640" ] || fail "client size $w x $h, expected 768 x 640"
[ "$x $y" = "128 64" ] || fail "client position $x,$y, expected 128,64"

focus "$win"
keys alt+h Return
about=$(wait_window "About Lumora")
screenshot "$WORK/about.png"
focus "$about"
keys Escape
wait_no_window "About Lumora"

focus "$win"
keys alt+f Up Return
wait_exit 10
[ "$APP_RC" = 0 ] || fail "exit code $APP_RC"
settings="$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Lumora.ini"
[ -f "$settings" ] || fail "settings file not written"
echo "PASS"
