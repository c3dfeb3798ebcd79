#!/usr/bin/env bash
# owsim against two independent 1-Wire host programs for DS2480B adapters, run unmodified with
# owsim's line shim preloaded: DigiTemp (digitemp_DS9097U) and OWFS (owserver with owdir, owread,
# owwrite). Both must find every ROM on a bus of DS18B20 (external and parasite power) and DS18S20
# and read every temperature exactly; an uncached OWFS read must cost one conversion.
#
# usage: host_oracles.sh OWSIM LINE_SHIM
# Exit 77 (skipped) when a host program is not installed.
set -u
OWSIM=$(readlink -f "$1")
SHIM=$(readlink -f "$2")
# shellcheck source=tests/support/waits.sh
source "$(dirname "$0")/../support/waits.sh"

for tool in digitemp_DS9097U owserver owdir owread owwrite; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (apt-get install digitemp owserver ow-shell)"
    exit 77
  fi
done

TMP=$(mktemp -d /tmp/owsim-oracles-XXXXXX)
SIM_PID=""
SERVER_PID=""
FAILED=0

cleanup() {
  stop_processes "$SERVER_PID" "$SIM_PID"
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  FAILED=1
}

# The bus: id as owsim takes it, ROM as DigiTemp prints it, name in OWFS, temperature.
DEVICES=(
  "28-000005B51168,temp=23.0625          286811B5050000E8 28.6811B5050000 23.0625"
  "28-000005B51169,parasite,temp=-10.125 286911B5050000DF 28.6911B5050000 -10.125"
  "10-000801234567,temp=19.75            10674523010800A3 10.674523010800 19.75"
  "10-000801234568,temp=-7.25            1068452301080087 10.684523010800 -7.25"
)
field() { echo "$1" | awk -v n="$2" '{print $n}'; }

# A number printed by a host equals the expected one.
same() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }'; }

start_owsim() {
  local args=()
  for d in "${DEVICES[@]}"; do args+=(--device "$(field "$d" 1)"); done
  rm -f "$TMP/owsim.log"
  "$OWSIM" --link "$TMP/ow" "${args[@]}" >"$TMP/owsim.log" 2>&1 &
  SIM_PID=$!
  wait_until 10 test -L "$TMP/ow" || { fail "owsim did not start"; cat "$TMP/owsim.log"; exit 1; }
}

# Ends owsim; CONVERSIONS: the conversions its devices started.
stop_owsim() {
  stop_processes "$SIM_PID"
  SIM_PID=""
  CONVERSIONS=$(sed -n 's/.*conversions=\([0-9]*\).*/\1/p' "$TMP/owsim.log")
}

# owserver on owsim's link, on a free port of the loopback interface.
start_owserver() {
  printf '' >"$TMP/owfs.conf"
  for attempt in 1 2 3 4 5; do
    PORT=$((20000 + (RANDOM * 7 + attempt) % 40000))
    LD_PRELOAD="$SHIM" owserver -c "$TMP/owfs.conf" --foreground -d "$TMP/ow" -p "127.0.0.1:$PORT" \
      --error_level=0 >"$TMP/owserver.log" 2>&1 &
    SERVER_PID=$!
    if wait_until 20 owdir -s "127.0.0.1:$PORT" /; then return 0; fi
    stop_processes "$SERVER_PID"
    SERVER_PID=""
  done
  fail "owserver did not answer"
  cat "$TMP/owserver.log"
  exit 1
}

stop_owserver() {
  stop_processes "$SERVER_PID"
  SERVER_PID=""
}

ow() { timeout 30 "$@" -s "127.0.0.1:$PORT" 2>&1; }

echo "== DigiTemp: -i, then -a"
start_owsim
(cd "$TMP" && LD_PRELOAD="$SHIM" timeout 60 digitemp_DS9097U -q -s "$TMP/ow" -c "$TMP/digitemp.conf" -i) \
  >"$TMP/digitemp-i.txt" 2>&1
readings=$(cd "$TMP" && LD_PRELOAD="$SHIM" timeout 60 digitemp_DS9097U -q -s "$TMP/ow" -c "$TMP/digitemp.conf" \
  -a -o "%R %.4C" 2>&1)
echo "$readings"
for d in "${DEVICES[@]}"; do
  rom=$(field "$d" 2)
  grep -q "$rom" "$TMP/digitemp-i.txt" || fail "DigiTemp -i did not find $rom"
  got=$(echo "$readings" | awk -v r="$rom" '$1 == r { print $2 }')
  same "$got" "$(field "$d" 4)" || fail "DigiTemp read $rom as '$got', not $(field "$d" 4)"
done
stop_owsim

echo "== OWFS: owdir, then owread /uncached/<id>/temperature"
start_owsim
start_owserver
listing=$(ow owdir /)
for d in "${DEVICES[@]}"; do
  name=$(field "$d" 3)
  echo "$listing" | grep -qx "/$name" || fail "owdir did not list $name"
  start=$(date +%s.%N)
  got=$(ow owread "/uncached/$name/temperature" | tr -d ' ')
  echo "$name $got ($(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s)"
  same "$got" "$(field "$d" 4)" || fail "owread /uncached/$name/temperature gave '$got', not $(field "$d" 4)"
done
stop_owserver
stop_owsim
[ "$CONVERSIONS" = "${#DEVICES[@]}" ] ||
  fail "the uncached reads of ${#DEVICES[@]} devices started ${CONVERSIONS:-no} conversions, not one each"

echo "== OWFS: owwrite /simultaneous/temperature 1, then cached reads"
start_owsim
start_owserver
ow owwrite /simultaneous/temperature 1 || fail "owwrite /simultaneous/temperature failed"
for d in "${DEVICES[@]}"; do
  name=$(field "$d" 3)
  got=$(ow owread "/$name/temperature" | tr -d ' ')
  echo "$name $got"
  same "$got" "$(field "$d" 4)" || fail "owread /$name/temperature gave '$got', not $(field "$d" 4)"
done
stop_owserver
stop_owsim

[ $FAILED -eq 0 ] && echo "both hosts found every device and read every temperature"
exit $FAILED
