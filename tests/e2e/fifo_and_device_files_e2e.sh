#!/usr/bin/env bash
# The whole program with FIFOs and links to /dev/zero under names of files it reads and writes:
# it neither waits on them nor reads them without end. It starts, runs its cycles and ends as
# usual, and leaves those names as they were.
# Usage: fifo_and_device_files_e2e.sh PROGRAM_DIR OWSIM
set -euo pipefail
PROGRAM_DIR=$1
OWSIM=$2
[ -x "$PROGRAM_DIR/kelvara" ] || { echo "no program in '$PROGRAM_DIR'" >&2; exit 2; }
source "$(dirname "$0")/session.sh"

session_need_tools Xvfb xdotool

A=28-000005B51168-E8
B=28-000005B51169-DF
C=10-0008A1B2C3D4-32
DIR=$SESSION_TMP/run
FIFOS="_COM3.debug $A.ini $B.measure"
LINKS="_COM5.ini $C.debug"

session_display 1024x768
session_folder "$DIR" "COM3=$SESSION_TMP/COM3" "COM5=$SESSION_TMP/COM5"
session_adapter "$SESSION_TMP/COM3" 28-000005B51168 28-000005B51169
session_adapter "$SESSION_TMP/COM5" 10-0008A1B2C3D4
for name in $FIFOS; do mkfifo "$DIR/$name"; done
for name in $LINKS; do ln -s /dev/zero "$DIR/$name"; done

cycles_done() {
  local sn
  for sn in $A $B $C; do
    [ "$(count_lines "\[$sn\]" "$DIR/sensors.measure")" -ge 3 ] || return 1
  done
}
session_monitor "$DIR"
check "a few cycles run" wait_until 60 cycles_done
session_file_exit
session_wait_monitor 30
check "the program ends with status 0" test "$MONITOR_STATUS" -eq 0
for name in $FIFOS; do check "$name is still a FIFO" test -p "$DIR/$name"; done
for name in $LINKS; do check "$name is still a link to /dev/zero" test "$(readlink "$DIR/$name")" = /dev/zero; done
check "$A.measure is written" test -s "$DIR/$A.measure"
# A name that cannot be written is said once, not once per line.
for name in _COM3.debug $B.measure $C.debug; do
  check "$name is said once" test "$(count_lines "/$name: cannot be written (not a regular file)" "$DIR/kelvara.log")" -eq 1
done
check "nothing else is said about the files" test "$(count_lines "^files: " "$DIR/kelvara.log")" -eq 3
check "no temporary settings file is left" test -z "$(cd "$DIR" && ls | grep -F '.ini.~' || true)"

# A FIFO as the port map: no port is mapped, as without a map.
MAP_DIR=$SESSION_TMP/no-map
session_folder "$MAP_DIR"
rm "$MAP_DIR/owire_module.ini"
mkfifo "$MAP_DIR/owire_module.ini"
session_monitor "$MAP_DIR"
session_press_in_dialog Error Return
session_wait_monitor 30
check "with a FIFO as the port map the program ends with status 0" test "$MONITOR_STATUS" -eq 0
check "the port map is still a FIFO" test -p "$MAP_DIR/owire_module.ini"
check "it was said why" grep -q "owire_module.ini: not a regular file" "$MAP_DIR/kelvara.log"

if [ "$FAILURES" -ne 0 ]; then
  echo "---- kelvara.log"
  tail -n 20 "$DIR/kelvara.log" || true
  exit 1
fi
