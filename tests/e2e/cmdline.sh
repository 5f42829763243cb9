#!/usr/bin/env bash
# The command-line conventions of the real program: --help and --version answer on standard
# output and open no window; a photo literally named "--help" still opens as ./--help.
source "$(dirname "$0")/lib.sh"

# Without a display at all: nothing but the answer is needed.
out=$(env -u DISPLAY "$LUMORA_BIN" --help) || fail "--help exit code $?"
grep -q '^Usage: lumora \[PHOTO\]' <<<"$out" || fail "--help printed: $out"
grep -q -- '--version' <<<"$out" || fail "--help does not name --version"
out=$(env -u DISPLAY "$LUMORA_BIN" --version) || fail "--version exit code $?"
[[ "$out" =~ ^Lumora\ [0-9]+\.[0-9]+ ]] || fail "--version printed: $out"

# With a display: still no window, and an end within seconds.
start_xvfb
timeout 10 "$LUMORA_BIN" --help photo.jpg >/dev/null || fail "--help with a photo: exit code $?"
if xdotool search --name '^Lumora$' >/dev/null 2>&1; then fail "--help opened a window"; fi

# A file named like the option is opened by its path.
"$CONVERT" -size 300x200 xc:'#d03030' "jpg:$WORK/--help"
start_app ./--help
main_window
check_pixel 208,48,48 "the photo named --help"
echo "PASS"
