# Shared helpers of the end-to-end tests: a private Xvfb, the real binary, xdotool and screenshots.
set -euo pipefail

LUMORA_BIN=${LUMORA_BIN:?path of the lumora binary}
WORK=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config"
export HOME="$WORK/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
cd "$WORK"  # the program writes its trace file into the current directory
unset QT_QPA_PLATFORM
CONVERT=/usr/bin/convert  # the real ImageMagick tool, not a stand-in earlier on PATH
SCREEN_W=1024
SCREEN_H=768
XVFB_PID=
APP_PID=
# How long any wait for a condition may take: generous, so that a busy machine is only slower.
E2E_WAIT=${E2E_WAIT:-90}

# Runs the command (its arguments) until it succeeds, for at most E2E_WAIT seconds; false after.
# The program ending meanwhile is a failure at once.
wait_until() {
  local deadline=$((SECONDS + E2E_WAIT))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    [ -z "$APP_PID" ] || kill -0 "$APP_PID" 2>/dev/null || { cat "$WORK/app.log" >&2; fail "lumora ended while waiting"; }
    sleep 0.1
  done
}

fail() {
  echo "FAIL: $*" >&2
  [ -s "$WORK/app.log" ] && { echo "--- program output:" >&2; tail -n 60 "$WORK/app.log" >&2; }
  exit 1
}

cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

start_xvfb() {
  # -displayfd picks a free display; -noreset keeps the server when the first client leaves.
  local fdfile="$WORK/display"
  Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -noreset -nolisten tcp 3>"$fdfile" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$fdfile")"
}

# A window manager that frames windows as a desktop's does (a title bar and borders), for tests
# of where the frame lands; waits until it has taken the screen.
start_wm() {
  openbox --sm-disable >"$WORK/wm.log" 2>&1 &
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  fail "the window manager did not start"
}

# The outer rectangle of a framed window, decorations included: "x y w h".
frame_geometry() {
  local ax ay w h l r t b
  ax=$(xwininfo -id "$1" | awk '/Absolute upper-left X/{print $4}')
  ay=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/{print $4}')
  read -r w h < <(xwininfo -id "$1" | awk '/^  Width:/{w=$2}/^  Height:/{h=$2}END{print w, h}')
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo $((ax - l)) $((ay - t)) $((w + l + r)) $((h + t + b))
}

# Waits until the whole frame of a window lies on the screen; fails with where it is otherwise.
frame_on_screen() {
  local fx fy fw fh
  read -r fx fy fw fh < <(frame_geometry "$1")
  FRAME_AT="$fx,$fy of $fw x $fh"
  [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "$SCREEN_W" ] && [ $((fy + fh)) -le "$SCREEN_H" ]
}
wait_frame_on_screen() {
  wait_until frame_on_screen "$1" || fail "$2: the frame at $FRAME_AT is not on the ${SCREEN_W}x${SCREEN_H} screen"
}

start_app() {
  "$LUMORA_BIN" "$@" >"$WORK/app.log" 2>&1 &
  APP_PID=$!
}

# Waits until a visible window with exactly this title exists; prints its id.
window_titled() {
  FOUND=$(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null | head -n1 || true)
  [ -n "$FOUND" ]
}
wait_window() {
  wait_until window_titled "$1" || fail "no window titled '$1'"
  echo "$FOUND"
}

# Waits for a message box captioned Lumora (narrower than the main window, which may be on
# screen beside it); prints its id.
message_box_shown() {
  local id w
  for id in $(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null); do
    w=$(xdotool getwindowgeometry --shell "$id" | awk -F= '/^WIDTH=/{print $2}')
    if [ -n "$w" ] && [ "$w" -lt 700 ]; then FOUND=$id; return 0; fi
  done
  return 1
}
wait_message_box() {
  wait_until message_box_shown || fail "no message box"
  echo "$FOUND"
}

no_window_titled() { ! xdotool search --onlyvisible --name "^${1}\$" >/dev/null 2>&1; }
wait_no_window() {
  wait_until no_window_titled "$1" || fail "window '$1' is still there"
}

# Waits for the app to end within the given seconds (more on a busy machine: never less than
# E2E_WAIT); its exit code goes to APP_RC. (Not to be run in a subshell: only this shell can
# collect its child's status.)
APP_RC=
wait_exit() {
  local seconds=$1
  [ "$seconds" -ge "$E2E_WAIT" ] || seconds=$E2E_WAIT
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      APP_RC=0
      wait "$APP_PID" || APP_RC=$?
      APP_PID=
      return 0
    fi
    sleep 0.1
  done
  fail "lumora did not end within ${seconds}s"
}

# The main window of the program just started, once it has settled: sets win, its client
# geometry x y w h, and cx cy, a point inside the view below the bars.
main_window() {
  win=$(wait_window Lumora)
  wait_settled "$win"
  read -r x y w h < <(geometry "$win")
  cx=$((x + w / 2)); cy=$((y + h / 2 + 30))
}

# Waits until a window has stopped moving and resizing: the same geometry twice, a moment apart.
same_geometry_twice() {
  local a b
  a=$(geometry "$1"); sleep 0.3; b=$(geometry "$1")
  [ "$a" = "$b" ]
}
wait_settled() {
  wait_until same_geometry_twice "$1" || fail "the window never settled"
}

# Waits until the window's client size is no longer "w h" (a refit after a crop, say).
size_is_not() { local gw gh; read -r _ _ gw gh < <(geometry "$1"); [ "$gw $gh" != "$2" ]; }
wait_size_change() {
  wait_until size_is_not "$1" "$2" || fail "$3: the window stayed $2"
}

# A left drag at ($cx, $cy) that makes the crop box around the pointer.
drag_crop_box() {
  xdotool mousemove "$cx" "$cy" mousedown 1 mousemove $((cx + 2)) $((cy + 2)) sleep 0.2 mousemove "$cx" "$cy" mouseup 1
  sleep 0.3
}

focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }

keys() { xdotool key --delay 80 "$@"; sleep 0.3; }

screenshot() { import -window root "png:$1"; }

# The colour of one screenshot pixel as "r,g,b" (0-255).
pixel() {
  "$CONVERT" "$1" -crop "1x1+$2+$3" +repage -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}

# Client geometry of a window: "x y w h".
geometry() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}'
}

# True when a pixel "r,g,b" is near the expected one, each channel within 40.
is_color() {
  awk -v a="$1" -v b="$2" 'BEGIN{split(a,p,",");split(b,q,",");for(i=1;i<=3;i++){d=p[i]-q[i];if(d<0)d=-d;if(d>40)exit 1}}'
}

# Waits until the screen pixel at ($cx, $cy) is near the expected colour (or, with "not", is no
# longer near it); fails with the last colour seen. $2 says when.
pixel_is() {
  screenshot "$WORK/s.png"
  SEEN=$(pixel "$WORK/s.png" "$cx" "$cy")
  if [ "$1" = not ]; then ! is_color "$SEEN" "$2"; else is_color "$SEEN" "$1"; fi
}
check_pixel() {
  wait_until pixel_is "$1" || fail "$2: pixel $SEEN, expected about $1"
}
check_pixel_not() {
  wait_until pixel_is not "$1" || fail "$2: pixel $SEEN is still about $1"
}
