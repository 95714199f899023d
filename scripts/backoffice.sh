#!/usr/bin/env bash
# Starts the local back office (lumora-backoffice) in the background, stops it
# or tells whether it runs. For run.sh and for manual test sessions.
#
#   scripts/backoffice.sh start [lumora-backoffice options...]
#   scripts/backoffice.sh stop
#   scripts/backoffice.sh status
#
# Environment: LUMORA_BUILD_DIR (default <repo>/build) holds bin/lumora-backoffice;
# LUMORA_BACKOFFICE_STATE_DIR (default LUMORA_BUILD_DIR) receives backoffice.pid,
# backoffice.port and backoffice.log, so a second back office keeps its own;
# BACKOFFICE_PORT (default 8444) is the port given to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$root/build}"
state="${LUMORA_BACKOFFICE_STATE_DIR:-$build}"
mkdir -p "$state"
bin="$build/bin/lumora-backoffice"
pid_file="$state/backoffice.pid"
port_file="$state/backoffice.port"
log_file="$state/backoffice.log"
port="${BACKOFFICE_PORT:-8444}"

# The PID in the file, when that process is still the back office we started
# (a stale file must never make us signal an unrelated process).
live_pid() {
  [ -f "$pid_file" ] || return 1
  local pid first
  pid="$(cat "$pid_file")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  first="$(tr '\0' '\n' < "/proc/$pid/cmdline" | head -n 1)"
  [ "$first" = "$bin" ] || return 1
  echo "$pid"
}

start() {
  local pid
  if pid="$(live_pid)"; then
    echo "back office already running: https://localhost:$(cat "$port_file" 2>/dev/null || echo "$port")/ (pid $pid)"
    return 0
  fi
  [ -x "$bin" ] || { echo "backoffice.sh: $bin not built" >&2; return 1; }
  rm -f "$pid_file" "$port_file"
  local data=()
  [ "$state" != "$build" ] && data=(--data "$state/backoffice-data")
  "$bin" --port "$port" --ready-file "$port_file" "${data[@]}" "$@" >>"$log_file" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$pid_file"
  for _ in $(seq 1 100); do
    if [ -s "$port_file" ]; then
      echo "back office: https://localhost:$(cat "$port_file")/ (pid $pid, log $log_file)"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "backoffice.sh: the back office did not start; end of $log_file:" >&2
      tail -n 5 "$log_file" >&2 || true
      rm -f "$pid_file"
      return 1
    fi
    sleep 0.1
  done
  echo "backoffice.sh: the back office is not listening after 10 s; stopping it" >&2
  stop
  return 1
}

stop() {
  local pid
  if ! pid="$(live_pid)"; then
    rm -f "$pid_file" "$port_file"
    echo "back office not running"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "backoffice.sh: pid $pid did not stop within 10 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file" "$port_file"
  echo "back office stopped"
}

status() {
  local pid
  if pid="$(live_pid)"; then
    echo "back office running: https://localhost:$(cat "$port_file" 2>/dev/null || echo "$port")/ (pid $pid)"
  else
    echo "back office not running"
    return 1
  fi
}

cmd="${1:-}"
shift || true
case "$cmd" in
  start) start "$@" ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: scripts/backoffice.sh start [options...] | stop | status" >&2; exit 2 ;;
esac
