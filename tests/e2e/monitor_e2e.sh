#!/usr/bin/env bash
# The whole program against virtual adapters on a virtual display.
# Usage: monitor_e2e.sh PROGRAM_DIR OWSIM SCENARIO
#   file-exit    runs a few cycles, File > Exit; files, rows and exit status
#   signal       the same, ended by SIGTERM
#   no-database  no kelvara.mdb: the error dialog, then the monitor runs on without rows
#   no-sensors   no adapter: the "Sensors not found" dialog, then the program ends
#   wait-file-exit, wait-close, wait-signal, wait-display-gone
#                with a Timeout of 20 s, the program ended while its ports wait (File > Exit,
#                Alt+F4, SIGTERM, the display going away as at the end of the session): it is
#                gone at once, the ports are free again; then a second signal during an exit
#                ends the program at once
#   locked-database  another program holds the database's lock over the start and again while
#                the monitor runs: the cycles go on, the rows wait and none is lost
set -euo pipefail
PROGRAM_DIR=$1
OWSIM=$2
SCENARIO=$3
source "$(dirname "$0")/session.sh"

TOOLS="Xvfb xdotool sqlite3"
[ "$SCENARIO" = wait-close ] && TOOLS="$TOOLS openbox xprop"
session_need_tools $TOOLS

DIR=$SESSION_TMP/run
A=28-000005B51168-E8
B=28-000005B51169-DF
C=10-0008A1B2C3D4-32
D=01-00000000000A-F2
SERIALS="$A $B $C $D"

session_display 1024x768
if [ "$SCENARIO" = no-sensors ]; then
  session_folder "$DIR"
else
  session_folder "$DIR" "COM3=$SESSION_TMP/COM3" "COM5=$SESSION_TMP/COM5"
  session_adapter "$SESSION_TMP/COM3" 28-000005B51168,min=21,max=25,period=6 28-000005B51169,temp=31.5
  session_adapter "$SESSION_TMP/COM5" 10-0008A1B2C3D4,temp=22.5 01-00000000000A
fi
[ "$SCENARIO" = no-database ] && rm "$DIR/kelvara.mdb"

lines() { tr -d '\r' <"$1" 2>/dev/null | grep -c . || true; }
# every_line_matches FILE REGEX: the file is there and each of its lines matches the extended REGEX.
every_line_matches() { [ -f "$1" ] && [ "$(tr -d '\r' <"$1" | grep -cvE "$2")" -eq 0 ]; }
# The parts of a measurement line: time, serial number, value.
TIME='\[[^]]+\.[0-9]{3}\]'
SERIAL='\[[0-9A-F-]{18}\]'
VALUE='\[-?[0-9]+\.[0-9]{4}\]'
TAB=$'\t'
# has_reading SN VALUE: sensors.measure holds a line with that reading of the sensor.
has_reading() { grep -q "\[$1\].*\[$2\]" "$DIR/sensors.measure"; }
# values_within FILE LOW HIGH: every value in a sensor's measurement file lies in LOW..HIGH.
values_within() {
  tr -d '\r' <"$1" | awk -F'[][]' -v low="$2" -v high="$3" '{ v = $4 + 0; if (v < low || v > high) bad = 1 } END { exit bad }'
}
rows() { sqlite3 "$DIR/kelvara.mdb" "$1"; }
# Every sensor has at least N lines in sensors.measure.
cycles_done() {
  local sn
  for sn in $SERIALS; do
    [ "$(count_lines "\[$sn\]" "$DIR/sensors.measure")" -ge "$1" ] || return 1
  done
}
last_text() { tail -n1 "$1" | tr -d '\r' | cut -f2-; }
# The last line that the port's own thread wrote (start_thread and close_thread run in the main
# thread).
thread_last_text() { tr -d '\r' <"$1" | grep -v -e 'start_thread()' -e 'close_thread()' | tail -n1 | cut -f2-; }
# The texts that a port thread writes into its trace file.
CYCLE_TEXTS=(
  "void __fastcall TOWComPort::Execute() [INPUT]"
  "void __fastcall TOWComPort::Execute() [OUTPUT]"
  "TOWComPort::PreparationOfComPort() [INPUT]"
  "TOWComPort::PreparationOfComPort() [OUTPUT] [TRUE]"
  "TOWComPort::PreparationOfComPort() [OUTPUT] [FALSE]"
  "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[INPUT]"
  "void __fastcall TOWComPort::Execute(), if ( PreparationOfComPort() )[OUTPUT]"
  "TOWComPort::UpdateSensors() [INPUT]"
  "TOWComPort::UpdateSensors() [OUTPUT]"
  "void __fastcall TOWComPort::GuiInterfaceUpdate() [INPUT]"
  "void __fastcall TOWComPort::GuiInterfaceUpdate() [OUTPUT]"
  "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [INPUT]"
  "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [if ( ows.hwndGui != NULL)]"
  "void  TOWComPort::sendmessage_sensor_to_mdichildform(TOWSensor &ows) [OUTPUT]"
)
WAIT_TEXT="${CYCLE_TEXTS[5]}"
is_cycle_text() {
  local text
  for text in "${CYCLE_TEXTS[@]}"; do [ "$1" = "$text" ] && return 0; done
  return 1
}
# Both ports' threads are in the wait of their first cycle.
both_waiting() {
  local port
  for port in COM3 COM5; do
    [ "$(thread_last_text "$DIR/_$port.debug")" = "$WAIT_TEXT" ] || return 1
  done
}
# How many times the port's thread has started, over every run in the folder.
thread_starts() { tr -d '\r' <"$DIR/_$1.debug" | grep -c 'Execute() \[INPUT\]$'; }
# threads_started N: each port's thread has started N times.
threads_started() { [ "$(thread_starts COM3)" -eq "$1" ] && [ "$(thread_starts COM5)" -eq "$1" ]; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
port_settings() {  # port_settings TIMEOUT: both ports' settings files with that Timeout
  local port
  for port in COM3 COM5; do
    printf '[Setting]\r\ncommon_log_output=1\r\ndebug_log_output=1\r\nTimeout=%s\r\n' "$1" >"$DIR/_$port.ini"
  done
}

case $SCENARIO in
  wait-*) port_settings 20000 ;;
esac
[ "$SCENARIO" = wait-close ] && session_window_manager
# Every sensor's line count in sensors.measure, the smallest.
cycles() {
  local sn n least=
  for sn in $SERIALS; do
    n=$(count_lines "\[$sn\]" "$DIR/sensors.measure")
    [ -z "$least" ] || [ "$n" -lt "$least" ] && least=$n
  done
  echo "$least"
}
# sqlite3 holds the database's lock (BEGIN EXCLUSIVE or IMMEDIATE) until release_lock.
locked() { ! sqlite3 "$DIR/kelvara.mdb" "BEGIN IMMEDIATE; ROLLBACK;" >/dev/null 2>&1; }
hold_lock() {
  session_hold_transaction "$DIR/kelvara.mdb" \
    "$1; CREATE TABLE IF NOT EXISTS other_program (a); INSERT INTO other_program VALUES (1);"
  wait_until 10 locked
}
release_lock() {
  session_end_transaction
  wait_until 30 not locked
}
# rows_match_lines SN: as many rows in the sensor's table as lines in its measurement file, and
# in SENSORS as its lines in sensors.measure.
rows_match_lines() {
  [ "$(rows "SELECT COUNT(*) FROM [$1];")" -eq "$(lines "$DIR/$1.measure")" ] &&
    [ "$(rows "SELECT COUNT(*) FROM SENSORS WHERE SN = '$1';")" -eq "$(count_lines "\[$1\]" "$DIR/sensors.measure")" ]
}
# Every sensor has as many rows as lines.
rows_caught_up() {
  local sn
  for sn in $SERIALS; do
    [ "$(rows "SELECT COUNT(*) FROM SENSORS WHERE SN = '$sn';")" -eq "$(count_lines "\[$sn\]" "$DIR/sensors.measure")" ] || return 1
  done
}

if [ "$SCENARIO" = locked-database ]; then
  check "another program holds the lock over the start" hold_lock "BEGIN EXCLUSIVE"
fi
session_monitor "$DIR"

case $SCENARIO in
  no-sensors)
    session_press_in_dialog Error Return
    session_wait_monitor 30
    check "the program ends with status 0" test "$MONITOR_STATUS" -eq 0
    check "no settings, trace or measurement file" \
      test -z "$(cd "$DIR" && ls | grep -E '\.(ini|debug|measure)$' | grep -v owire_module.ini)"
    ;;
  file-exit | signal | no-database | locked-database)
    if [ "$SCENARIO" = no-database ]; then session_press_in_dialog Error Return; fi
    check "a few cycles run" wait_until 60 cycles_done 3
    check "no error dialog shows" test -z "$(session_window Error)"
    if [ "$SCENARIO" = locked-database ]; then
      # The connection error would have held the start before the ports begin. Each cycle
      # writes rows: had a statement waited for the lock, five cycles would take minutes.
      check "the cycles go on while the lock is held over the start" \
        wait_until 60 cycles_done $(( $(cycles) + 5 ))
      release_lock
      check "the waiting rows are written once the lock ends" wait_until 60 rows_caught_up
      check "another program holds the lock while the monitor runs" hold_lock "BEGIN IMMEDIATE"
      check "the cycles go on while the lock is held" wait_until 60 cycles_done $(( $(cycles) + 5 ))
      release_lock
      check "the waiting rows are written once the lock ends" wait_until 60 rows_caught_up
    fi
    if [ "$SCENARIO" = signal ]; then
      kill -TERM "$MONITOR_PID"
    else
      session_file_exit
    fi
    session_wait_monitor 30
    check "the program ends with status 0" test "$MONITOR_STATUS" -eq 0

    check "the program folder's alarm tone is a WAV file" \
      test "$(head -c 4 "$DIR/WAV/default.wav")$(head -c 16 "$DIR/WAV/default.wav" | tail -c 8)" = "RIFFWAVEfmt "
    for port in COM3 COM5; do
      check "_$port.ini and _$port.debug" test -f "$DIR/_$port.ini" -a -f "$DIR/_$port.debug"
      # Ended with the program where it stood: in its wait, or once its step under way was done.
      check "$port's thread ended within its cycle" is_cycle_text "$(thread_last_text "$DIR/_$port.debug")"
      if [ "$SCENARIO" = signal ]; then
        check "$port was not sent close_thread" not grep -q close_thread "$DIR/_$port.debug"
      else
        check "$port was sent close_thread" grep -q "close_thread() \[OUTPUT\]" "$DIR/_$port.debug"
      fi
    done
    for sn in $SERIALS; do
      check "$sn: settings, trace and measurement files" \
        test -f "$DIR/$sn.ini" -a -f "$DIR/$sn.debug" -a -f "$DIR/$sn.measure"
      check "$sn.measure: every line whole" every_line_matches "$DIR/$sn.measure" "^$TIME$TAB$VALUE\$"
    done
    check "sensors.measure: every line whole" \
      every_line_matches "$DIR/sensors.measure" "^$TIME$TAB$SERIAL$TAB$VALUE\$"
    for reading in "$B 31.5000" "$C 22.5000" "$D 0.0000"; do
      check "readings as the adapters give them: $reading" has_reading $reading
    done
    check "the moving temperature stays in its range" values_within "$DIR/$A.measure" 20.9 25.1
    if [ "$SCENARIO" = no-database ]; then
      check "no database file is made" test ! -e "$DIR/kelvara.mdb"
    else
      for sn in $SERIALS; do
        check "$sn: a row for every line, in its table and in SENSORS" rows_match_lines "$sn"
      done
      check "SENSORS holds the readings" test "$(rows "SELECT COUNT(*) FROM SENSORS WHERE SN = '$B' AND VALUE = 31.5;")" -ge 3
    fi
    ;;
  wait-*)
    check "both ports wait out their Timeout" wait_until 60 both_waiting
    started=$(now)
    expected_status=0
    case $SCENARIO in
      wait-file-exit) session_file_exit ;;
      wait-close) session_close_window ;;
      wait-signal) kill -TERM "$MONITOR_PID" ;;
      wait-display-gone)
        kill "${SESSION_PIDS[0]}"  # Xvfb
        expected_status=1          # how Qt ends a program whose display broke
        ;;
    esac
    session_wait_monitor 60
    took=$(seconds_since "$started")
    echo "note  the monitor was gone $took s after the request, with a Timeout of 20 s"
    check "the program ends with status $expected_status" test "$MONITOR_STATUS" -eq "$expected_status"
    check "it ends long before the wait would have" less_than "$took" 10
    for port in COM3 COM5; do
      check "$port's thread stopped in its wait" test "$(thread_last_text "$DIR/_$port.debug")" = "$WAIT_TEXT"
      if [ "$SCENARIO" = wait-file-exit ]; then
        check "$port was sent close_thread" test "$(last_text "$DIR/_$port.debug")" = "void TOWComPort::close_thread() [OUTPUT]"
      else
        check "$port was not sent close_thread" not grep -q close_thread "$DIR/_$port.debug"
      fi
    done
    check "no conversion is read that was not waited for" test ! -e "$DIR/sensors.measure"
    check "no row" test "$(rows "SELECT COUNT(*) FROM SENSORS;")" -eq 0

    # The ports are free again: a monitor started anew finds its sensors there.
    port_settings 0
    [ "$SCENARIO" = wait-display-gone ] && session_display 1024x768
    session_monitor "$DIR"
    check "a new monitor finds the sensors" wait_until 30 threads_started 2
    check "no error dialog shows" test -z "$(session_window Error)"

    # A second signal while the program ends ends it at once. Both come while the monitor is
    # stopped, so that the second is handled while the first one's exit is under way.
    kill -STOP "$MONITOR_PID"
    kill -INT "$MONITOR_PID"
    kill -TERM "$MONITOR_PID"
    kill -CONT "$MONITOR_PID"
    session_wait_monitor 30
    check "a second signal during the exit ends the program at once (status 128 + signal)" \
      test "$MONITOR_STATUS" -eq 130 -o "$MONITOR_STATUS" -eq 143
    ;;
  *)
    echo "unknown scenario $SCENARIO" >&2
    exit 2
    ;;
esac

if [ "$FAILURES" -ne 0 ]; then
  echo "---- kelvara.log"
  tail -n 20 "$DIR/kelvara.log" || true
  exit 1
fi
