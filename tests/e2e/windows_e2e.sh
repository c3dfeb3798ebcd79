#!/usr/bin/env bash
# The sensor windows and the window commands under a window manager (openbox) on a virtual
# 1920 x 1080 display, with eight thermometers on two virtual adapters: the windows as tiled at
# start, Tile Vertically and Cascade from the Window menu, then restoring the maximised main
# window by a double click on its title bar. The screenshots stay in SHOT_DIR.
# Usage: windows_e2e.sh PROGRAM_DIR OWSIM SHOT_DIR
set -euo pipefail
PROGRAM_DIR=$1
OWSIM=$2
SHOT_DIR=$3
source "$(dirname "$0")/session.sh"

session_need_tools Xvfb xdotool openbox convert import xwininfo xprop

WIDTH=1920
HEIGHT=1080
session_display ${WIDTH}x${HEIGHT}
session_window_manager || exit 1

# Temperatures that swing across the alarm limits (20 and 30 by default), each at its own pace.
DIR=$SESSION_TMP/run
SERIALS=()
for adapter in 1 2; do
  devices=()
  for n in 1 2 3 4; do
    serial=0000000${adapter}000${n}
    devices+=("28-$serial,min=5,max=45,period=$((8 + 2 * n + adapter))")
  done
  session_adapter "$SESSION_TMP/COM$adapter" "${devices[@]}"
done
session_folder "$DIR" "COM1=$SESSION_TMP/COM1" "COM2=$SESSION_TMP/COM2"
session_monitor "$DIR"

measured() { [ "$(count_lines . "$DIR/sensors.measure")" -ge "$1" ]; }
check "eight sensors measured a few times" wait_until 90 measured 64
mkdir -p "$SHOT_DIR"

# The connected areas of one colour in a screenshot, below the main window's menu and tool bar:
# "left top width height centre-x centre-y area" per line.
areas() {  # areas SHOT COLOUR FUZZ LEAST_AREA
  convert "$1" -alpha off -fuzz "$3" -fill black +opaque "$2" -fill white -opaque "$2" \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk -v least="$4" 'NR > 1 && $NF ~ /255,255,255/ && $4 >= least {
      split($2, box, /[x+]/); split($3, centre, ",");
      if (centre[2] > 75) print box[3], box[4], box[1], box[2], centre[1], centre[2], $4 }'
}

# windows_readable SHOT AXIS COUNT: COUNT sensor windows laid out along AXIS (x: side by side,
# y: one above the other), each with digits on its display, a needle on the dial beside or above
# the display and its data line. The windows are told apart by their displays' dark faces; a
# window reaches half-way to the next.
windows_readable() {
  local shot=$1 axis=$2 count=$3
  areas "$shot" 'rgb(16,16,16)' 3% 400 >"$SESSION_TMP/displays"
  areas "$shot" 'rgb(60,255,60)' 10% 2 >"$SESSION_TMP/digits"
  areas "$shot" 'rgb(200,20,20)' 6% 3 >"$SESSION_TMP/needles"
  areas "$shot" 'rgb(68,102,163)' 10% 20 >"$SESSION_TMP/lines"
  awk -v count="$count" -v f=$([ "$axis" = x ] && echo 5 || echo 6) -v shot="$(basename "$shot")" '
    FILENAME ~ /displays$/ { n++; left[n] = $1; top[n] = $2; right[n] = $1 + $3; bottom[n] = $2 + $4; centre[n] = $f; next }
    FILENAME ~ /digits$/ { dx[++nd] = $5; dy[nd] = $6; next }
    FILENAME ~ /needles$/ { nx[++nn] = $5; ny[nn] = $6; next }
    { line[++nl] = $f }
    END {
      if (n != count) { printf "%s: %d displays, not %d\n", shot, n, count; exit 1 }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (centre[j] < centre[i]) {
        t = centre[i]; centre[i] = centre[j]; centre[j] = t
        t = left[i]; left[i] = left[j]; left[j] = t; t = right[i]; right[i] = right[j]; right[j] = t
        t = top[i]; top[i] = top[j]; top[j] = t; t = bottom[i]; bottom[i] = bottom[j]; bottom[j] = t }
      bad = 0
      for (i = 1; i <= n; i++) {
        lo = i == 1 ? -1e9 : (centre[i - 1] + centre[i]) / 2
        hi = i == n ? 1e9 : (centre[i] + centre[i + 1]) / 2
        digits = 0; needles = 0; lines = 0
        for (j = 1; j <= nd; j++) if (dx[j] >= left[i] && dx[j] <= right[i] && dy[j] >= top[i] && dy[j] <= bottom[i]) digits++
        # The dial is left of the display or above it.
        for (j = 1; j <= nn; j++) if (nx[j] >= left[i] - 80 && nx[j] <= right[i] + 30 && ny[j] >= top[i] - 170 && ny[j] <= bottom[i] + 5) needles++
        for (j = 1; j <= nl; j++) if (line[j] >= lo && line[j] < hi) lines++
        if (digits < 3 || needles == 0 || lines == 0) {
          printf "%s: window %d has %d digit, %d needle and %d data line areas\n", shot, i, digits, needles, lines
          bad = 1 }
      }
      exit bad
    }' "$SESSION_TMP/displays" "$SESSION_TMP/digits" "$SESSION_TMP/needles" "$SESSION_TMP/lines"
}

MAIN=$(session_window kelvara)
check "the main window shows" test -n "$MAIN"
session_screenshot "$SHOT_DIR/tiled.png"
check "tiled at start: each of the eight windows shows its value, needle and data line" \
  windows_readable "$SHOT_DIR/tiled.png" y 8

# window_command KEY: the Window menu's command with that access key.
window_command() {
  session_focus "$MAIN"
  xdotool key Escape
  xdotool key --delay 150 alt+w
  sleep 0.5
  xdotool key "$1"
  sleep 2
}
window_command v
session_screenshot "$SHOT_DIR/tiled-vertically.png"
check "tiled vertically: each of the eight windows shows its value, needle and data line" \
  windows_readable "$SHOT_DIR/tiled-vertically.png" x 8
window_command c
session_screenshot "$SHOT_DIR/cascaded.png"

# The frame of the main window: "left top width height" on the screen.
frame_of() {
  local left top width height extents
  read -r left top width height < <(xwininfo -id "$MAIN" | awk '/Absolute upper-left X/ { left = $NF }
    /Absolute upper-left Y/ { top = $NF } /  Width/ { width = $NF } /  Height/ { height = $NF }
    END { print left, top, width, height }')
  extents=$(xprop -id "$MAIN" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  set -- $extents  # left right top bottom
  echo "$((left - $1)) $((top - $3)) $((width + $1 + $2)) $((height + $3 + $4))"
}
inside_screen_and_smaller() {
  local frame
  frame=($(frame_of))
  echo "main window frame after the restore: ${frame[*]}"
  [ "${frame[0]}" -ge 0 ] && [ "${frame[1]}" -ge 0 ] &&
    [ $((frame[0] + frame[2])) -le $WIDTH ] && [ $((frame[1] + frame[3])) -le $HEIGHT ] &&
    [ "${frame[2]}" -lt $WIDTH ] && [ "${frame[3]}" -lt $HEIGHT ] &&
    [ "${frame[2]}" -ge $((WIDTH / 2)) ] && [ "${frame[3]}" -ge $((HEIGHT / 2)) ]
}
# main_window_state_has WORD: the main window's state (_NET_WM_STATE) names WORD.
main_window_state_has() { xprop -id "$MAIN" _NET_WM_STATE | grep -q "$1"; }
check "the main window opens maximised" main_window_state_has MAXIMIZED_VERT
xdotool mousemove $((WIDTH / 2)) 8 click --repeat 2 --delay 120 1
wait_until 10 not main_window_state_has MAXIMIZED || true
sleep 1
session_screenshot "$SHOT_DIR/restored.png"
check "restored from maximised: the whole frame on the screen, at a size of its own" inside_screen_and_smaller

session_file_exit
session_wait_monitor 30
check "the program ends with status 0" test "$MONITOR_STATUS" -eq 0

if [ "$FAILURES" -ne 0 ]; then
  echo "---- kelvara.log"
  tail -n 20 "$DIR/kelvara.log" || true
  exit 1
fi
