# Shared by the benchmarks that time viewers from the X screen (peers.sh, heldkeys.sh): a scratch
# home, the screen probe, djpeg as the reference, a fresh Xvfb with a session bus per run.
work=$(mktemp -d /tmp/lumora-viewers.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
g++ -O2 -o "$work/probe" "$(dirname "${BASH_SOURCE[0]}")/ScreenProbe.cpp" -lX11

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# djpeg's decode of a file, best of five, in milliseconds.
djpeg_ms() {
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s%N); djpeg -outfile /dev/null "$1"; e=$(date +%s%N); echo $(((e - s) / 1000000))
  done | sort -n | head -1
}

# A fresh X server on display $1, with a session bus as on a desktop (lximage-qt ends at once
# without one); stop_display ends both.
start_display() {
  Xvfb ":$1" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & xvfb_pid=$!
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS=${bus% *}
  bus_pid=${bus##* }
  sleep 1
}
stop_display() {
  kill "$xvfb_pid" "$bus_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# One line of results: name, what was timed, the reference, then each run's time (or "timeout").
report() {
  local name=$1 what=$2 reference=$3; shift 3
  local m
  m=$(printf '%s\n' "$@" | grep -v timeout | median || true)
  [ -n "$m" ] || { echo "$name: never showed the photo"; return; }
  awk -v n="$name" -v w="$what" -v m="$m" -v r="$reference" -v all="$*" \
    'BEGIN {printf "%-12s %6d ms%s  (runs: %s)  = %5.1f x djpeg\n", n, m, w, all, m / r}'
}

# Times a viewer (name, then its command) over $runs runs, each in a fresh X server, through the
# script's own `one_run DISPLAY COMMAND...`, which starts it, prints one run's milliseconds (or
# fails) and ends it; reported against $reference, after $what.
time_viewer() {
  local name=$1; shift
  command -v "$1" >/dev/null 2>&1 || { echo "$name: not installed"; return; }
  local times=() t
  for _ in $(seq "$runs"); do
    start_display 71
    t=$(DISPLAY=:71 one_run "$@") || t=timeout
    times+=("$t")
    stop_display
  done
  report "$name" "${what:-}" "$reference" "${times[@]}"
}
