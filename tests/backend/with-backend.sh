#!/usr/bin/env bash
# Test fixture: a throwaway PostgreSQL and pictally-backend on a free port, both in a fresh
# temporary folder, for the duration of one command.
#
#   with-backend.sh <pictally-backend> <command> [args...]
#
# The command sees PICTALLY_TEST_BACKEND_URL, PICTALLY_TEST_PUBLISHABLE_KEY,
# PICTALLY_TEST_SECRET_KEY, PICTALLY_TEST_DATA_DIR (secrets and the mail folder),
# PICTALLY_TEST_SERVER_PID (for faults put on the server's process; a test that kills it
# first creates server-killed beside the data folder),
# PICTALLY_TEST_DATABASE (the libpq connection string, for seeding large data sets in SQL) and
# PICTALLY_TEST_SERVER_CONTROL (a path: a test that writes "stop" there has the server stopped
# as at the end of a run, and one that writes "start" has it started again with the same
# command line on the same port; the file is gone once that is done, or holds "failed").
# PICTALLY_TEST_SERVER_PID names the first run's process; server.pid beside the data folder
# names the current one. Afterwards the server's log, of every run, is checked for keys and
# tokens, which it must never write.
set -euo pipefail

server="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
postgres="$here/../../backend/scripts/postgres.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backend-test.XXXXXX")
supervisor_pid=""
cleanup() {
  if [ -n "$supervisor_pid" ]; then
    touch "$tmp/server-finish"
    wait "$supervisor_pid" 2>/dev/null || true
  fi
  "$postgres" stop "$tmp/postgres" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
"$postgres" start "$tmp/postgres"

key="sb_publishable_test_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# With PICTALLY_TEST_FAKE_SMTP set, mail goes to a relay the test program itself runs on a
# free loopback port (PICTALLY_TEST_SMTP_PORT) with the login "pictally" and a password file.
# Without it, mail stays in the development mailbox (the data folder's mail/ and /_dev/mail).
# PICTALLY_TEST_SERVER_ARGS adds settings of the test's own (split at spaces, after the ones
# here, so they win; the built web app is served only when they name it). Every test program talks from one address, so the per-client rate
# limits are high unless it sets them.
read -r -a settings <<<"${PICTALLY_TEST_SERVER_ARGS:-}"
# The link pages are the server's own unless a test serves the built web app
# (--web-app-dir in its settings, as tests/web/run_web_check.sh does).
extra=(--web-app-dir "$tmp/no-web-app")
if [ -z "${PICTALLY_TEST_FAKE_SMTP:-}" ]; then
  extra+=(--dev-mailbox)
else
  # Below Linux's ephemeral range (32768 and up), so no outgoing connection holds the port
  # by the time the relay listens on it.
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$tmp/smtp_password"
  export PICTALLY_TEST_SMTP_PORT="$port"
  export PICTALLY_TEST_SMTP_PASSWORD="$(cat "$tmp/smtp_password")"
  extra+=(--smtp-host 127.0.0.1 --smtp-port "$port" --smtp-security none --smtp-user pictally
         --smtp-password-file "$tmp/smtp_password" --smtp-from "Pictally <noreply@example.com>")
fi
control="$tmp/server-control"

# The server's command line; the port is 0 (a free one) the first time and the same after a
# restart. Every run writes to the one log.
start_server() {
  rm -f "$tmp/ready"
  "$server" --port "$1" --data-dir "$tmp/data" --database "$("$postgres" conninfo "$tmp/postgres")" \
    --publishable-key "$key" --ready-file "$tmp/ready" --email-resend-interval 1 --refresh-reuse-interval 2 \
    --redirect-urls "pictally://**,http://localhost/callback" \
    --rate-limit-anonymous-users 100000 --rate-limit-otp 100000 --rate-limit-verify 100000 \
    --rate-limit-mail-client 100000 --rate-limit-mail-recipient 100000 --rate-limit-place-search 100000 \
    "${extra[@]}" "${settings[@]}" \
    2>>"$tmp/server.log" &
  server_pid=$!
  echo "$server_pid" >"$tmp/server.pid"
  for _ in $(seq 1 300); do
    [ -s "$tmp/ready" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || { wait "$server_pid" || true; server_pid=""; return 1; }
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" || true
  server_pid=""
  return 1
}

# Stops the server as at the end of a run; fails if it did not exit cleanly (a sanitizer build
# also reports leaks through its exit status).
stop_server() {
  local status=0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" || status=$?
  server_pid=""
  if [ "$status" -ne 0 ]; then
    echo "pictally-backend exited with status $status" >&3
    tail -40 "$tmp/server.log" >&3
    return 1
  fi
}

# Owns the server for the whole run, so that it can stop and start it when the test asks
# through "$control", until "$tmp/server-finish" appears. Exits non-zero if the server did not
# start or did not stop cleanly, unless a fault test killed it on purpose and said so in
# "$tmp/server-killed". What bash itself says about the server's process (that it was killed,
# say) goes to the server's log; the supervisor's own messages go to descriptor 3, the script's
# error output.
supervise() {
  local failed=0 port=0 request
  start_server 0 || exit 1
  port=$(sed -E 's|.*:([0-9]+)/?$|\1|' "$tmp/ready")
  until [ -e "$tmp/server-finish" ]; do
    if [ -e "$control" ]; then
      request=""
      { read -r request <"$control"; } 2>/dev/null || true
      case "$request" in
        stop)
          if [ -n "$server_pid" ]; then stop_server || failed=1; fi
          rm -f "$control"
          ;;
        start)
          if [ -z "$server_pid" ]; then
            echo "---- pictally-backend started again ----" >>"$tmp/server.log"
            if start_server "$port"; then rm -f "$control"; else echo failed >"$control"; failed=1; fi
          else
            rm -f "$control"
          fi
          ;;
      esac
    fi
    sleep 0.1
  done
  if [ -n "$server_pid" ]; then
    if [ -e "$tmp/server-killed" ]; then
      kill "$server_pid" 2>/dev/null || true
      wait "$server_pid" 2>/dev/null || true
    else
      stop_server || failed=1
    fi
  fi
  exit "$failed"
}
supervise 3>&2 2>>"$tmp/server.log" &
supervisor_pid=$!

for _ in $(seq 1 300); do
  [ -s "$tmp/ready" ] && break
  kill -0 "$supervisor_pid" 2>/dev/null || { cat "$tmp/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$tmp/ready" ] || { echo "pictally-backend did not start" >&2; cat "$tmp/server.log" >&2; exit 1; }

export PICTALLY_TEST_BACKEND_URL="$(cat "$tmp/ready")"
export PICTALLY_TEST_PUBLISHABLE_KEY="$key"
export PICTALLY_TEST_SECRET_KEY="$(cat "$tmp/data/secret_key")"
export PICTALLY_TEST_DATA_DIR="$tmp/data"
export PICTALLY_TEST_SERVER_PID="$(cat "$tmp/server.pid")"
export PICTALLY_TEST_DATABASE="$("$postgres" conninfo "$tmp/postgres")"
export PICTALLY_TEST_SERVER_CONTROL="$control"

status=0
"$@" || status=$?

touch "$tmp/server-finish"
wait "$supervisor_pid" || status=1
supervisor_pid=""

# The server's log must never carry a key or a token, whatever the tests sent it.
leaked=""
grep -qF "$PICTALLY_TEST_SECRET_KEY" "$tmp/server.log" && leaked="$leaked secret-key"
grep -qF "$key" "$tmp/server.log" && leaked="$leaked publishable-key"
[ -z "${PICTALLY_TEST_SMTP_PASSWORD:-}" ] || ! grep -qF "$PICTALLY_TEST_SMTP_PASSWORD" "$tmp/server.log" || leaked="$leaked smtp-password"
grep -qE 'eyJ[A-Za-z0-9_-]{10,}' "$tmp/server.log" && leaked="$leaked access-token"
grep -qE 'pkce_|token=|code=' "$tmp/server.log" && leaked="$leaked token-or-code"
if [ -n "$leaked" ]; then
  echo "pictally-backend log contains secrets:$leaked" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "---- pictally-backend log (last 60 lines) ----" >&2
  grep -v "\"method\"" "$tmp/server.log" | tail -60 >&2
fi
exit "$status"
