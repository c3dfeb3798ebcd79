#!/usr/bin/env bash
# The database file kelvara.mdb on its own holds the rows, against virtual adapters on a virtual
# display. The reference is sensors.measure: one line for each row of SENSORS.
# Usage: database_file_e2e.sh PROGRAM_DIR OWSIM SCENARIO
#   copy              a copy of kelvara.mdb alone, taken while the monitor runs, holds the rows of
#                     the lines written until a moment before
#   end-signal-TERM, end-signal-INT, end-signal-HUP, end-file-exit, end-close, end-display-gone
#                     the program ended by a signal, File > Exit, closing its window (Alt+F4) or
#                     the display going away as at the end of the session: the file holds every
#                     row and no side file is left
#   end-stderr-gone   the program's standard error goes into a pipe whose reader has gone (a
#                     pager or tee that ended first): it runs on, and a signal ends it as usual
#   end-display-gone-locked
#                     the display goes away while another program holds the lock: the exit says
#                     how many rows it could not write
#   moved             kelvara.mdb moved away and an empty file put in its place while the monitor
#                     runs: the moved file keeps every row written before, and it is said
#   deleted, emptied  kelvara.mdb deleted, or emptied in place, while the monitor runs: it is
#                     said once, and no side file is left beside the name
#   full-disk         the program folder's file system (a small tmpfs of its own) full for a while:
#                     the rows wait and are written once there is room, said once each way; needs
#                     the right to mount (root; a user namespace of its own will do), skipped
#                     otherwise
#   immutable         the same, with kelvara.mdb and its side file made immutable (chattr +i) for
#                     a while; needs root on a file system that has the flag, skipped otherwise
#   reader            another program holds a read transaction for a while: once it ends the side
#                     file is small again and every row is written
set -euo pipefail
PROGRAM_DIR=$1
OWSIM=$2
SCENARIO=$3

source "$(dirname "$0")/session.sh"
[ "$SCENARIO" = full-disk ] && session_own_mounts "$0" "$@"
session_need_tools Xvfb xdotool sqlite3
[ "$SCENARIO" = end-close ] && session_need_tools openbox xprop

DIR=$SESSION_TMP/run    # the program folder: settings, database
WORK=$SESSION_TMP/work  # the working folder: measurement files, kelvara.log
mkdir -p "$WORK"
LOG=$WORK/kelvara.log
MEASURE=$WORK/sensors.measure

# Few sensors keep a run short, six make many rows quickly (for the reader).
SENSORS=2
[ "$SCENARIO" = reader ] && SENSORS=6
DEVICES=()
for n in $(seq 1 "$SENSORS"); do
  DEVICES+=("28-00000000000$n,min=20,max=25,period=$((5 + n))")
done

session_display 1024x768
if [ "$SCENARIO" = full-disk ]; then
  # The program folder on a file system of its own, with room for the program and a few MB.
  FS=$SESSION_TMP/fs
  session_tmpfs "$FS" 16m || { echo "SKIP: mounting a tmpfs is not permitted here"; exit 77; }
  DIR=$FS/run
fi
DB=$DIR/kelvara.mdb
session_folder "$DIR" "COM3=$SESSION_TMP/COM3"
if [ "$SCENARIO" = immutable ]; then
  # Only root may make a file immutable, on a file system that knows the flag.
  chattr +i "$DB" 2>/dev/null && chattr -i "$DB" ||
    { echo "SKIP: chattr +i is not permitted on $(dirname "$DB") (run as root on ext4 or alike)"; exit 77; }
  trap 'chattr -i "$DB" "$DB-wal" 2>/dev/null || true; session_end' EXIT
fi
session_adapter "$SESSION_TMP/COM3" "${DEVICES[@]}"
# No wait for the conversion: the cycles follow each other quickly.
printf '[Setting]\r\ncommon_log_output=1\r\ndebug_log_output=0\r\nTimeout=0\r\n' >"$DIR/_COM3.ini"

# The measurement lines so far.
lines() { count_lines . "$MEASURE"; }
lines_at_least() { [ "$(lines)" -ge "$1" ]; }
# Every row is there: as many rows in SENSORS as lines in sensors.measure, and in each sensor's
# table as lines in its measurement file.
every_row_in() {
  local sn
  [ "$(session_rows "$1")" -eq "$(lines)" ] || return 1
  for sn in $(sqlite3 "$1" "SELECT DISTINCT SN FROM SENSORS;"); do
    [ "$(session_rows "$1" "SELECT COUNT(*) FROM [$sn];")" -eq "$(count_lines . "$WORK/$sn.measure")" ] ||
      return 1
  done
}
rows_caught_up() { [ "$(session_rows "$DB")" -eq "$(lines)" ]; }
# said PATTERN [FROM [TO]]: how many lines of the monitor's standard error match the extended
# PATTERN (case aside), of those after line FROM up to line TO.
said() { sed -n "$((${2:-0} + 1)),${3:-\$}p" "$LOG" | grep -ciE -- "$1" || true; }
log_lines() { count_lines '' "$LOG"; }
end_monitor() {  # end_monitor SIGNAL: ends the monitor and waits for it
  kill "-$1" "$MONITOR_PID"
  session_wait_monitor 30
  check "the program ends with status 0" test "$MONITOR_STATUS" -eq 0
}
# The file holds every row, and no side file is left beside it.
check_file_whole() {
  check "no side file is left: $(session_side_files "$DB" | xargs)" \
    test -z "$(session_side_files "$DB")"
  local alone
  alone=$(session_rows_alone "$DB")
  echo "note  $alone rows in a copy of kelvara.mdb alone, $(lines) measurement lines"
  check "kelvara.mdb alone holds a row for every line" test "$alone" -eq "$(lines)"
  check "and every sensor's table a row for every line of its file" every_row_in "$DB"
}

[ "$SCENARIO" = end-close ] && session_window_manager
if [ "$SCENARIO" = end-stderr-gone ]; then
  mkfifo "$SESSION_TMP/stderr"
  (cd "$WORK" && exec "$DIR/kelvara") >"$LOG" 2>"$SESSION_TMP/stderr" &
  MONITOR_PID=$!
  SESSION_PIDS+=("$MONITOR_PID")
  head -c 0 <"$SESSION_TMP/stderr"  # opens the pipe and goes: every line after fails
else
  session_monitor "$DIR" "$WORK"
fi
check "a few cycles run" wait_until 60 lines_at_least $((5 * SENSORS))

case $SCENARIO in
  copy)
    # The rows of lines written two seconds before are in the file itself.
    wait_until 60 lines_at_least $((15 * SENSORS)) || true
    before=$(lines)
    sleep 2
    alone=$(session_rows_alone "$DB")
    echo "note  $alone rows in a copy of kelvara.mdb alone; $before lines 2 s before, $(lines) now"
    check "a copy of kelvara.mdb alone holds the rows of the lines 2 s before" \
      test "$alone" -ge "$before"
    end_monitor TERM
    ;;
  end-display-gone-locked)
    # Another program holds the lock as the display goes away: the exit tries a while, then says
    # how many rows it could not write, as many as are missing.
    session_hold_transaction "$DB" "BEGIN EXCLUSIVE; CREATE TABLE IF NOT EXISTS other_program (a);"
    wait_until 60 lines_at_least $(($(lines) + 5 * SENSORS)) || true
    kill "${SESSION_PIDS[0]}"  # Xvfb
    session_wait_monitor 30
    check "the program ends with status 1" test "$MONITOR_STATUS" -eq 1
    session_end_transaction
    wait_until 10 sqlite3 "$DB" "BEGIN IMMEDIATE; ROLLBACK;" || true  # the lock is free again
    missing=$(($(lines) - $(session_rows "$DB")))
    for file in "$WORK"/??-*.measure; do
      sn=$(basename "$file" .measure)
      missing=$((missing + $(count_lines . "$file") - $(session_rows "$DB" "SELECT COUNT(*) FROM [$sn];")))
    done
    told=$(grep -oE '[0-9]+ rows? (were )?not written' "$LOG" | grep -oE '^[0-9]+' || true)
    echo "note  $missing rows missing (SENSORS and the sensors' tables), said: '${told:-nothing}'"
    check "rows were waiting at the exit" test "$missing" -gt 0
    check "the exit says how many rows it could not write" test "$told" = "$missing"
    ;;
  end-*)
    # Each end short of SIGKILL: the signals, File > Exit, closing the window, the display going
    # away (as at the end of the session).
    expected_status=0
    case $SCENARIO in
      end-signal-*) kill "-${SCENARIO#end-signal-}" "$MONITOR_PID" ;;
      end-stderr-gone) kill -TERM "$MONITOR_PID" ;;
      end-file-exit) session_file_exit ;;
      end-close) session_close_window ;;
      end-display-gone)
        kill "${SESSION_PIDS[0]}"  # Xvfb
        expected_status=1          # how Qt ends a program whose display broke
        ;;
    esac
    session_wait_monitor 30
    check "the program ends with status $expected_status" test "$MONITOR_STATUS" -eq "$expected_status"
    check_file_whole
    ;;
  moved)
    wait_until 60 lines_at_least $((15 * SENSORS)) || true
    before=$(session_rows "$DB")
    mv "$DB" "$DIR/archive.mdb"
    : >"$DB"
    moved_at=$(lines)
    # Ended a few seconds after: too soon for SQLite's own copy of the side file into the file
    # (at 1,000 pages) to rescue the rows.
    check "a few cycles run after the move" wait_until 60 lines_at_least $((moved_at + 5 * SENSORS))
    move_said() { [ "$(said 'moved|replaced|renamed')" -ge 1 ]; }
    check "the move is said while the monitor runs" wait_until 5 move_said
    end_monitor TERM
    archived=$(session_rows_alone "$DIR/archive.mdb")
    later=$(session_rows "$DB")
    echo "note  rows: $before before the move; archive.mdb alone holds $archived, the new" \
      "kelvara.mdb $later; $moved_at lines at the move, $(lines) in all"
    check "the moved file alone keeps every row written before the move" \
      test "$archived" -ge "$before"
    check "no row is written twice" test $((archived + later)) -le "$(lines)"
    check "it is said once" test "$(said 'moved|replaced|renamed')" -eq 1
    check "no side file is left beside either name" \
      test -z "$(session_side_files "$DB")$(session_side_files "$DIR/archive.mdb")"
    ;;
  deleted | emptied)
    # The file deleted, or emptied in place, under the running program: said once, and the
    # program ends as usual, leaving no side file of the old file beside the name.
    wait_until 60 lines_at_least $((15 * SENSORS)) || true
    if [ "$SCENARIO" = deleted ]; then rm "$DB"; else : >"$DB"; fi
    gone_at=$(lines)
    gone_said() { [ "$(said 'moved|replaced|deleted|emptied|damaged')" -ge 1 ]; }
    check "it is said while the monitor runs" wait_until 10 gone_said
    check "a few cycles run after" wait_until 60 lines_at_least $((gone_at + 5 * SENSORS))
    end_monitor TERM
    { grep -iE 'moved|replaced|deleted|emptied|damaged' "$LOG" || true; } | sed 's/^/note  said: /'
    check "it is said once" test "$(said 'moved|replaced|deleted|emptied|damaged')" -eq 1
    check "no side file is left beside the name" test -z "$(session_side_files "$DB")"
    ;;
  full-disk | immutable)
    # The file refuses rows for a while: its file system is full, or it and its side file are
    # made immutable.
    if [ "$SCENARIO" = full-disk ]; then
      refuse() { dd if=/dev/zero of="$DIR/fill" bs=64k >/dev/null 2>&1 || true; }  # until full
      take_again() { rm "$DIR/fill"; }
    else
      refuse() { chattr +i "$DB" "$DB-wal"; }
      take_again() { chattr -i "$DB" "$DB-wal"; }
    fi
    wait_until 60 rows_caught_up || true
    refuse
    refused_at=$(lines)
    refused_log=$(log_lines)
    check "the cycles go on while the file refuses rows" \
      wait_until 60 lines_at_least $((refused_at + 40 * SENSORS))
    check "it is said that rows wait" test "$(said wait "$refused_log")" -ge 1
    taken_at=$(lines)
    taken_log=$(log_lines)  # before the file takes rows again, which may be said at once
    take_again
    check "the waiting rows are written once the file takes them" wait_until 30 rows_caught_up
    sleep 1  # for what is said once they are written
    echo "note  $((taken_at - refused_at)) lines while the file refused rows; standard error meanwhile:"
    sed -n "$((refused_log + 1)),\$p" "$LOG" | sed 's/^/      /'
    check "said once while the file refuses rows that they wait" \
      test "$(said wait "$refused_log" "$taken_log")" -eq 1
    check "said once after that the rows that waited are written" \
      test "$(said 'wait.*(written|again)|(written|again).*wait' "$taken_log")" -eq 1 \
      -a "$(said wait "$taken_log")" -eq 1
    check "nothing is said to be damaged" test "$(said 'damaged' "$refused_log")" -eq 0
    check "a copy into the file that failed meanwhile is said to work again" \
      test "$(said 'cannot take the rows written' "$refused_log")" \
      -eq "$(said 'holds every row again' "$refused_log")"
    end_monitor TERM
    check_file_whole
    ;;
  reader)
    wait_until 60 rows_caught_up || true
    session_hold_transaction "$DB" "BEGIN; SELECT COUNT(*) FROM SENSORS;"
    held_at=$(lines)
    # About 15 s at the pace of six sensors without conversion wait.
    check "the cycles go on while the reader holds its transaction" \
      wait_until 90 lines_at_least $((held_at + 500))
    held_wal=$(session_size "$DB-wal")
    session_end_transaction
    small() { [ "$(session_size "$DB-wal")" -le $((5 * 1024 * 1024)) ]; }
    wait_until 10 small || true
    echo "note  side file: $held_wal bytes while the reader held its transaction over" \
      "$(($(lines) - held_at)) lines, $(session_size "$DB-wal") bytes soon after it ended"
    check "the side file is at most 5 MiB soon after the reader ends" small
    check "every row is written" wait_until 30 rows_caught_up
    end_monitor TERM
    check_file_whole
    ;;
  *)
    echo "unknown scenario $SCENARIO" >&2
    exit 2
    ;;
esac

if [ "$FAILURES" -ne 0 ]; then
  echo "---- kelvara.log"
  grep -v '^owire: COM' "$LOG" | tail -n 20 || true
  exit 1
fi
