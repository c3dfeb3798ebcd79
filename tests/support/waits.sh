# shellcheck shell=bash
# Bounded waits for the test scripts. Source it from bash.

# wait_until SECONDS COMMAND...: runs COMMAND (its output discarded) every 0.1 s until it
# succeeds; fails once SECONDS have passed without.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -gt "$end" ] && return 1
    sleep 0.1
  done
}

# not COMMAND...: succeeds when COMMAND fails.
not() {
  ! "$@"
}

# stop_processes PID...: ends background processes of this shell: SIGTERM, then SIGKILL for those
# still running after 10 s. Empty PIDs are passed over. Safe under set -e.
stop_processes() {
  local pids=() pid
  for pid in "$@"; do
    if [ -n "$pid" ]; then pids+=("$pid"); fi
  done
  if [ "${#pids[@]}" -eq 0 ]; then return 0; fi
  kill "${pids[@]}" 2>/dev/null || true
  wait_until 10 none_running "${pids[@]}" || kill -KILL "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

# none_running PID...: none of the processes runs any more.
none_running() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}
