#!/usr/bin/env bash
# Test fixture inside tests/backend/with-backend.sh: serves backend/functions under Deno (from
# `npm ci` in tests/edge, which ./dev test runs) against the same database, storage and
# mailbox folder as pictally-backend, and runs the command with PICTALLY_TEST_EDGE_URL set.
#
#   with-edge-runner.sh <command> [args...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deno="$here/node_modules/.bin/deno"
if [ ! -x "$deno" ] || [ ! -d "$here/node_modules/postgres" ]; then
  echo "Deno and the functions' packages are not installed; run ./dev test (or npm ci in tests/edge)" >&2
  exit 77
fi
: "${PICTALLY_TEST_DATABASE:?run through tests/backend/with-backend.sh}"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-edge-test.XXXXXX")
runner_pid=""
cleanup() {
  if [ -n "$runner_pid" ]; then
    kill "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The database's libpq key=value string as a URL; the socket folder and user travel as PGHOST
# and PGUSER, which the driver reads for a URL without a host.
declare -A conn
for pair in $PICTALLY_TEST_DATABASE; do conn["${pair%%=*}"]="${pair#*=}"; done

functions="$(cd "$here/../../backend/functions" && pwd)"
mail="$PICTALLY_TEST_DATA_DIR/mail"
env -i PATH="$PATH" HOME="$tmp" DENO_DIR="$tmp/deno" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 \
  SUPABASE_URL="$PICTALLY_TEST_BACKEND_URL" \
  SUPABASE_SERVICE_ROLE_KEY="$PICTALLY_TEST_SECRET_KEY" \
  SUPABASE_DB_URL="postgres:///${conn[dbname]}" PGHOST="${conn[host]}" PGPORT="${conn[port]}" PGUSER="${conn[user]}" \
  PICTALLY_JWT_SECRET="$(cat "$PICTALLY_TEST_DATA_DIR/jwt_secret")" \
  PICTALLY_WEB_APP_URL="$PICTALLY_TEST_BACKEND_URL/web" \
  PICTALLY_MAILBOX_DIR="$mail" \
  "$deno" run --config "$here/deno.json" --no-remote \
  --allow-net --allow-env --allow-sys \
  --allow-read="$here,$functions,${conn[host]},$mail" --allow-write="$tmp/ready,$mail,${conn[host]}/.s.PGSQL.${conn[port]}" \
  "$here/runner.ts" "$tmp/ready" 2>"$tmp/runner.log" &
runner_pid=$!

for _ in $(seq 1 300); do
  [ -s "$tmp/ready" ] && break
  kill -0 "$runner_pid" 2>/dev/null || { cat "$tmp/runner.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$tmp/ready" ] || { echo "the edge runner did not start" >&2; cat "$tmp/runner.log" >&2; exit 1; }

export PICTALLY_TEST_EDGE_URL="$(cat "$tmp/ready")"
status=0
"$@" || status=$?

# Like pictally-backend's, the functions' log must never carry a key or a token.
if grep -qF "$PICTALLY_TEST_SECRET_KEY" "$tmp/runner.log" || grep -qE 'eyJ[A-Za-z0-9_-]{10,}' "$tmp/runner.log"; then
  echo "the edge functions' log contains a key or a token" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "---- edge runner log ----" >&2
  cat "$tmp/runner.log" >&2
fi
exit "$status"
