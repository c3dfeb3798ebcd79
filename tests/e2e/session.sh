# A monitor session against virtual adapters, for ./demo and the end-to-end tests.
# Source it from bash; every process it starts is ended by session_end (also on exit).

# shellcheck source=tests/support/waits.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"

SESSION_PIDS=()
SESSION_MOUNTS=()
SESSION_TMP=$(mktemp -d /tmp/kelvara-session-XXXXXX)

session_end() {
  stop_processes "${SESSION_PIDS[@]}"
  SESSION_PIDS=()
  local mount
  for mount in "${SESSION_MOUNTS[@]}"; do umount "$mount" 2>/dev/null || true; done
  SESSION_MOUNTS=()
  rm -rf "$SESSION_TMP"
}
trap session_end EXIT

# session_need_tools TOOL...: skips the test (status 77) unless every tool is installed.
session_need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# session_own_mounts SCRIPT ARG...: runs SCRIPT again in a mount namespace of its own (as root,
# else as the root of a user namespace of its own), so that what it mounts goes with it however it
# ends; skips (status 77) where neither is permitted. Call it before anything is started.
session_own_mounts() {
  [ -n "${SESSION_OWN_MOUNTS:-}" ] && return 0
  export SESSION_OWN_MOUNTS=1
  rm -rf "$SESSION_TMP"
  local how
  for how in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $how --propagation private true 2>/dev/null; then
      exec unshare $how --propagation private bash "$@"
    fi
  done
  echo "SKIP: mounting a file system is not permitted here (unshare --mount fails; run as root)"
  exit 77
}

# session_tmpfs DIR SIZE: a tmpfs of SIZE (as mount takes it: 16m) mounted on DIR, a new folder,
# and unmounted at the end of the session. Needs session_own_mounts.
session_tmpfs() {
  mkdir "$1"
  mount -t tmpfs -o "size=$2" kelvara-session "$1" || return 1
  SESSION_MOUNTS+=("$1")
}

# check DESCRIPTION COMMAND...: runs COMMAND and reports it; FAILURES counts those that failed.
FAILURES=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; FAILURES=$((FAILURES + 1)); fi
}

# session_gives COMMAND...: COMMAND prints something.
session_gives() {
  [ -n "$("$@")" ]
}

# session_display WIDTHxHEIGHT: a virtual X display of its own; sets DISPLAY.
session_display() {
  rm -f "$SESSION_TMP/display"
  Xvfb -displayfd 9 -screen 0 "${1}x24" -nolisten tcp 9>"$SESSION_TMP/display" >/dev/null 2>&1 &
  SESSION_PIDS+=($!)
  wait_until 20 test -s "$SESSION_TMP/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$SESSION_TMP/display")"
  unset QT_QPA_PLATFORM  # the monitor shows on this display, whatever the tests around it use
}

# session_adapter LINK DEVICE...: a virtual adapter whose pseudo-terminal LINK points to.
session_adapter() {
  local link=$1
  shift
  local args=(--link "$link")
  local device
  for device in "$@"; do args+=(--device "$device"); done
  "$OWSIM" "${args[@]}" >"$SESSION_TMP/owsim-$(basename "$link").log" 2>&1 &
  SESSION_PIDS+=($!)
  wait_until 10 test -L "$link" || { echo "owsim did not start for $link" >&2; return 1; }
}

# session_folder DIR COMn=LINK...: DIR becomes a copy of the program folder with an empty
# database and the ports mapped to the given device paths.
session_folder() {
  local dir=$1
  shift
  [ -x "${PROGRAM_DIR:-}/kelvara" ] || { echo "no program in '${PROGRAM_DIR:-}'" >&2; exit 2; }
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$PROGRAM_DIR/." "$dir/"
  : >"$dir/kelvara.mdb"
  {
    echo "[Ports]"
    local port
    for port in "$@"; do echo "$port"; done
  } >"$dir/owire_module.ini"
}

# session_monitor DIR [WORKDIR]: starts the monitor of the program folder DIR in WORKDIR (its
# working folder, which gets the trace and measurement files and kelvara.log, its standard output
# and error; DIR when not given); sets MONITOR_PID.
session_monitor() {
  local work=${2:-$1} program
  program="$(cd "$1" && pwd)/kelvara"
  (cd "$work" && exec "$program") >"$work/kelvara.log" 2>&1 &
  MONITOR_PID=$!
  SESSION_PIDS+=("$MONITOR_PID")
}

# session_hold_transaction DATABASE SQL: another program (sqlite3) runs SQL on DATABASE, typically a
# BEGIN and what follows it, and keeps its transaction open until session_end_transaction. Waits up
# to 10 s for a lock taken at that moment.
session_hold_transaction() {
  rm -f "$SESSION_TMP/transaction"
  mkfifo "$SESSION_TMP/transaction"
  sqlite3 "$1" <"$SESSION_TMP/transaction" >>"$SESSION_TMP/transaction.log" 2>&1 &
  SESSION_PIDS+=($!)
  exec 8<>"$SESSION_TMP/transaction"  # read-write: the open does not wait for sqlite3 to read
  echo ".timeout 10000" >&8
  echo "$2" >&8
}
# (A monitor started meanwhile holds the pipe open too: sqlite3 ends with the session.)
session_end_transaction() {
  echo "COMMIT;" >&8
  exec 8>&-
}

# session_rows DATABASE [SQL]: the count that SQL (by default of the rows of SENSORS) gives in
# DATABASE as another program sees it, with its side files; 0 where the table is missing. A lock
# held on it is waited for up to 5 s.
session_rows() {
  local n
  n=$(sqlite3 -cmd ".timeout 5000" "$1" "${2:-SELECT COUNT(*) FROM SENSORS;}" 2>/dev/null) || n=0
  echo "${n:-0}"
}

# session_rows_alone DATABASE: the rows of SENSORS in a copy of the file DATABASE alone, without
# its side files, as a backup of the file takes them. A copy that caught a write half done (no
# whole database) is taken again, up to three times, each said on standard error.
session_rows_alone() {
  local copy=$SESSION_TMP/copy attempt
  for attempt in 1 2 3; do
    rm -rf "$copy"
    mkdir "$copy"
    cp "$1" "$copy/kelvara.mdb"
    [ "$(sqlite3 "$copy/kelvara.mdb" "PRAGMA quick_check;" 2>&1)" = ok ] && break
    echo "note  copy $attempt of $(basename "$1") is not a whole database" >&2
  done
  session_rows "$copy/kelvara.mdb"
}

# session_side_files DATABASE: the names of the side files beside DATABASE, one a line.
session_side_files() {
  local suffix
  for suffix in -wal -shm -journal; do
    if [ -e "$1$suffix" ]; then basename "$1$suffix"; fi
  done
}

# session_size FILE: its size in bytes, 0 when it is missing.
session_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# session_window TITLE: the monitor's visible window of that title, once it shows. Both the
# process and the title must match (--all): another window of the monitor is not it.
session_window() {
  xdotool search --all --pid "$MONITOR_PID" --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

# count_lines PATTERN FILE: how many lines of FILE match PATTERN; 0 also when FILE is missing.
count_lines() {
  local n
  n=$(grep -c -- "$1" "$2" 2>/dev/null) || true
  echo "${n:-0}"
}

# session_to_main_window KEYS: runs the function KEYS with the main window's id, as a user's
# keystrokes, until the window has gone; tried again while it still shows after a while (a busy
# machine may drop the keys).
session_to_main_window() {
  local window attempt
  wait_until 20 session_gives session_window kelvara || { echo "no main window" >&2; return 1; }
  for attempt in 1 2 3; do
    window=$(session_window kelvara)
    [ -n "$window" ] || return 0
    "$1" "$window" 2>/dev/null || true  # keys that did not go through are tried again below
    wait_until 10 not session_gives session_window kelvara && return 0
  done
}

# session_focus WINDOW: gives WINDOW the keyboard focus; fails when it has not got it in 10 s.
session_focus() {
  timeout 10 xdotool windowfocus --sync "$1"
}

# session_file_exit: File > Exit through the keyboard, as a user would.
session_file_exit_keys() {
  session_focus "$1" || return 1
  xdotool key Escape
  xdotool key --delay 150 alt+f
  sleep 0.5
  xdotool key x
}
session_file_exit() {
  session_to_main_window session_file_exit_keys
}

# session_close_window: closes the main window through the window manager (Alt+F4), as a user
# would. Needs session_window_manager.
session_close_window_keys() {
  timeout 10 xdotool windowactivate --sync "$1" || return 1
  xdotool key alt+F4
}
session_close_window() {
  session_to_main_window session_close_window_keys
}

# session_window_manager: a window manager on the display, for closing windows as a user does.
session_window_manager() {
  openbox --sm-disable >"$SESSION_TMP/openbox.log" 2>&1 &
  SESSION_PIDS+=($!)
  wait_until 20 session_window_manager_runs || { echo "openbox did not start" >&2; return 1; }
}
session_window_manager_runs() {
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# session_press_in_dialog TITLE KEY: presses KEY in the monitor's dialog titled TITLE.
session_press_in_dialog() {
  local window
  wait_until 20 session_gives session_window "$1" || { echo "no dialog '$1'" >&2; return 1; }
  window=$(session_window "$1")
  session_focus "$window"
  xdotool key "$2"
}

# session_wait_monitor SECONDS: waits for the monitor to end; sets MONITOR_STATUS (124: it did
# not end in time).
session_wait_monitor() {
  if wait_until "$1" not kill -0 "$MONITOR_PID"; then
    MONITOR_STATUS=0
    wait "$MONITOR_PID" || MONITOR_STATUS=$?
  else
    MONITOR_STATUS=124
  fi
}

# session_screenshot FILE: the whole display as PNG.
session_screenshot() {
  import -window root "$1"
}
