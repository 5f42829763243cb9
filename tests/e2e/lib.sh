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
wait_frame_on_screen() {
  local fx fy fw fh
  for _ in $(seq 100); do
    read -r fx fy fw fh < <(frame_geometry "$1")
    if [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "$SCREEN_W" ] && [ $((fy + fh)) -le "$SCREEN_H" ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "$2: the frame at $fx,$fy of $fw x $fh is not on the ${SCREEN_W}x${SCREEN_H} screen"
}

start_app() {
  "$LUMORA_BIN" "$@" >"$WORK/app.log" 2>&1 &
  APP_PID=$!
}

# Waits until a visible window with exactly this title exists; prints its id.
wait_window() {
  local title=$1 id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$APP_PID" 2>/dev/null || { cat "$WORK/app.log" >&2; fail "lumora ended while waiting for '$title'"; }
    sleep 0.1
  done
  fail "no window titled '$title'"
}

# Waits for a message box captioned Lumora (narrower than the main window, which may be on
# screen beside it); prints its id.
wait_message_box() {
  local id w
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null); do
      w=$(xdotool getwindowgeometry --shell "$id" | awk -F= '/^WIDTH=/{print $2}')
      if [ -n "$w" ] && [ "$w" -lt 700 ]; then echo "$id"; return 0; fi
    done
    kill -0 "$APP_PID" 2>/dev/null || fail "lumora ended while waiting for its message"
    sleep 0.1
  done
  fail "no message box"
}

wait_no_window() {
  local title=$1
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$title' is still there"
}

# Waits for the app to end within the given seconds; its exit code goes to APP_RC. (Not to be run
# in a subshell: only this shell can collect its child's status.)
APP_RC=
wait_exit() {
  local seconds=$1
  for _ in $(seq $((seconds * 10))); do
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
  sleep 1
  read -r x y w h < <(geometry "$win")
  cx=$((x + w / 2)); cy=$((y + h / 2 + 30))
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

# Fails unless the screen pixel at ($cx, $cy) is near the expected colour; $2 says when.
check_pixel() {
  screenshot "$WORK/s.png"
  local got
  got=$(pixel "$WORK/s.png" "$cx" "$cy")
  is_color "$got" "$1" || fail "$2: pixel $got, expected about $1"
}
