#!/usr/bin/env bash
# The alarm sound through a real sound server that only PULSE_SERVER leads to: a PulseAudio
# daemon of the test's own with a null sink, listening on a socket outside the usual places. The
# sink's monitor is recorded while the alarm sounds from a program folder whose name is not valid
# UTF-8 ("\xff\xfe"), and the recording must hold that folder's tone. Without a reachable server
# the alarm plays nothing and prints nothing.
# Usage: pulse_server.sh <alarm_sound executable> <alarm_tone executable>
set -u
alarm_sound=$1
alarm_tone=$2
# shellcheck source=tests/support/waits.sh
source "$(dirname "$0")/../support/waits.sh"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in pulseaudio pactl parec od awk timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages pulseaudio, pulseaudio-utils)"
done

work=$(mktemp -d /tmp/kelvara-sound-XXXXXX) || fail "no temporary folder"
daemon=""
recorder=""
cleanup() {
  stop_processes "$recorder" "$daemon"
  rm -rf "$work"
}
trap cleanup EXIT

# Nothing leads to a sound server of the machine's: own home, runtime folder and client
# configuration (which also stops a client from starting a server of its own).
mkdir -m 700 "$work/home" "$work/run" "$work/server-run" "$work/server"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE DISPLAY WAYLAND_DISPLAY \
  PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
printf 'autospawn = no\n' > "$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf

socket=$work/server/socket
server=unix:$socket
cat > "$work/server.pa" <<PA
load-module module-null-sink sink_name=out rate=22050
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
set-default-sink out
PA
XDG_RUNTIME_DIR=$work/server-run timeout 120 pulseaudio -n -F "$work/server.pa" --daemonize=no \
  --exit-idle-time=-1 --disallow-exit --use-pid-file=false --system=false \
  >"$work/daemon.log" 2>&1 &
daemon=$!
server_answers() { PULSE_SERVER=$server pactl info >/dev/null 2>&1; }
# The server answers, or the daemon has ended.
server_settled() { server_answers || not kill -0 "$daemon"; }
wait_until 10 server_settled
if ! server_answers; then
  cat "$work/daemon.log"
  skip "the PulseAudio daemon did not start here"
fi

program=$work/$'\xff\xfe'
mkdir -p "$program/WAV"
cp "$alarm_sound" "$program/alarm_sound"
"$alarm_tone" "$program/WAV/default.wav" || fail "no alarm tone"

# record <file>: records the sink's monitor in the background until stop_recording, in small
# pieces so that little is still buffered when the recorder is stopped. (A null sink's monitor
# gives data only while something plays.)
record() {
  PULSE_SERVER=$server timeout 60 parec --latency-msec=20 -d out.monitor --raw --format=s16le --channels=1 \
    --rate=22050 >"$1" 2>"$work/parec.log" &
  recorder=$!
  wait_until 10 recording && return 0
  cat "$work/parec.log"
  fail "the recorder did not connect"
}
# recording: the server has a recorder connected.
recording() { [ -n "$(PULSE_SERVER=$server pactl list short source-outputs 2>/dev/null)" ]; }
stop_recording() {
  sleep 0.3
  stop_processes "$recorder"
  recorder=""
}

# The sounding part of a recording, in 10 ms blocks with a peak above 2000: its length in
# seconds and the tone's mean frequency from the sign changes within them ("0 0" for silence).
measure() {
  od -An -v -td2 -w2 "$1" | awk '
    { s = $1 + 0; block[n++] = s
      if (n == 220) { flush() } }
    function flush(  i, peak, changes) {
      peak = 0; changes = 0
      for (i = 0; i < n; i++) {
        if (block[i] > peak) peak = block[i]
        if (-block[i] > peak) peak = -block[i]
        if (i > 0 && (block[i] < 0) != (block[i - 1] < 0)) changes++
      }
      if (peak > 2000) { loud++; crossings += changes }
      n = 0
    }
    END { if (loud == 0) { print "0 0" } else { printf "%.2f %.0f\n", loud * 0.01, crossings / 2 / (loud * 0.01) } }'
}

# play <label> [environment...]: sounds the alarm; standard output and error must stay empty.
play() {
  local label=$1
  shift
  env "$@" timeout 60 "$program/alarm_sound" 3000 >"$work/out" 2>&1
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$label: the alarm exited with $rc: $(cat "$work/out")"
  [ -s "$work/out" ] && fail "$label: the alarm printed: $(cat "$work/out")"
  return 0
}

# The server named by PULSE_SERVER: the alarm's tone (beeps at 880 and 1320 Hz) arrives.
record "$work/played.raw"
play "PULSE_SERVER" PULSE_SERVER="$server"
stop_recording
read -r seconds frequency < <(measure "$work/played.raw")
echo "with PULSE_SERVER: ${seconds} s of sound at a mean ${frequency} Hz"
awk -v s="$seconds" -v f="$frequency" 'BEGIN { exit !(s >= 0.25 && f >= 800 && f <= 1400) }' ||
  fail "the alarm's tone did not arrive (${seconds} s at ${frequency} Hz)"

# No server reachable: none named, or a name that leads nowhere. Nothing plays, nothing is printed.
record "$work/silent.raw"
play "no server"
play "PULSE_SERVER to nowhere" PULSE_SERVER="unix:$work/server/none"
stop_recording
read -r seconds frequency < <(measure "$work/silent.raw")
echo "without a reachable server: ${seconds} s of sound"
[ "$seconds" = "0" ] || fail "sound arrived without a server (${seconds} s)"
echo "PASS"
