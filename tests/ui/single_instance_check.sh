#!/usr/bin/env bash
# The program as a user meets it: started once, then again with a link. The second start
# hands the link to the first and exits; the first opens the link's screen. Also through the
# desktop entry the program registers (xdg-open), per profile, and after a crash.
#
#   single_instance_check.sh <pictally>
#
# No backend is needed: the first load fails and the home screen shows its retry view,
# which is enough for the hand-over.
set -euo pipefail

app="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-instance.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$tmp"/*.log; do
    [ -f "$log" ] && { echo "---- $(basename "$log")"; cat "$log"; } >&2
  done
  exit 1
}

# A home of its own: desktop entry, preferences, session file and socket stay in here.
export HOME="$tmp/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PICTALLY_PROFILE
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="pictally.links.info=true"

# wait_for <log> <text> [seconds]
wait_for() {
  for _ in $(seq 1 $((${3:-30} * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$(basename "$1") never said: $2"
}

# start <log> <args...>: a program that keeps running, ended by the clean-up.
start() {
  local log="$1"
  shift
  "$app" "$@" 2>"$tmp/$log" &
  pids+=($!)
  last_pid=$!
}

start first.log
first=$last_pid
wait_for "$tmp/first.log" "waiting for links of later starts"

# A second start with a join link hands it over and exits at once.
timeout 20 "$app" 'pictally://join/K0DE?m=m1&r=r1' 2>"$tmp/second.log" || fail "the second start ended with $?"
! grep -qF "waiting for links" "$tmp/second.log" || fail "the second start became a running app"
wait_for "$tmp/first.log" "opened JoinPage" 10

# The desktop entry the first start registered leads a link opened by the system here too.
if command -v xdg-open >/dev/null; then
  for _ in $(seq 1 100); do
    [ "$(xdg-mime query default x-scheme-handler/pictally 2>/dev/null)" = pictally-url-handler.desktop ] && break
    sleep 0.1
  done
  # xdg-open takes the desktop route only where a display is named; it never connects to it.
  DISPLAY="${DISPLAY:-:0}" timeout 20 xdg-open 'pictally://invitasjon/T0KEN9?otp=H4SH9&r=r2' >"$tmp/xdg-open.log" 2>&1 ||
    fail "xdg-open ended with $?"
  wait_for "$tmp/first.log" "opened InvitePage" 10
fi

# Another profile runs beside it and receives its own links.
start profile-b.log --profile b
wait_for "$tmp/profile-b.log" "waiting for links of later starts"
timeout 20 "$app" --profile b 'pictally://join/B0DE' 2>"$tmp/second-b.log" || fail "the second start of b ended with $?"
wait_for "$tmp/profile-b.log" "opened JoinPage" 10
[ "$(grep -c "opened JoinPage" "$tmp/first.log")" -eq 1 ] || fail "the default profile got profile b's link"

# A crash leaves the lock and the socket behind; the next start still becomes the app.
kill -9 "$first"
wait "$first" 2>/dev/null || true
start third.log 'pictally://join/AFTER'
wait_for "$tmp/third.log" "waiting for links of later starts"
wait_for "$tmp/third.log" "opened JoinPage"

# What a link carries (codes, tokens, sign-in hashes) is never logged.
! grep -qE "K0DE|T0KEN9|H4SH9|B0DE|AFTER" "$tmp"/*.log || fail "a link's code or token was logged"

echo "PASS: later starts hand their links to the running app"
