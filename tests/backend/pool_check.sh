#!/usr/bin/env bash
# pictally-backend on a PostgreSQL that takes few connections (max_connections = 12): the
# default pool shrinks to what fits beside a share for other clients, so the server starts and
# answers; a --pool-size larger than fits is refused at start with a message that says why.
#
#   pool_check.sh <pictally-backend>
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
postgres="$here/../../backend/scripts/postgres.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backend-pool.XXXXXX")
pid=""
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  "$postgres" stop "$tmp/postgres" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
"$postgres" start "$tmp/postgres"
conninfo=$("$postgres" conninfo "$tmp/postgres")
psql "$conninfo" -qAtc "alter system set max_connections = 12" >/dev/null
"$postgres" stop "$tmp/postgres"
"$postgres" start "$tmp/postgres"
[ "$(psql "$conninfo" -Atc "show max_connections")" = 12 ] || { echo "FAIL: max_connections not set" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }

# Too large a pool: refused before it listens, naming the limit.
if "$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --pool-size 40 2>"$tmp/refused.log"; then
  fail "--pool-size 40 was accepted beside max_connections 12"
fi
grep -q -- "--pool-size 40 does not fit" "$tmp/refused.log" || { cat "$tmp/refused.log" >&2; fail "no clear refusal"; }
grep -q "max_connections is 12" "$tmp/refused.log" || fail "the refusal does not name max_connections"

# The default pool fits (four per core would not, on any machine).
"$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --ready-file "$tmp/ready" 2>"$tmp/log" &
pid=$!
for _ in $(seq 1 300); do
  [ -s "$tmp/ready" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/log" >&2; fail "the server with the default pool ended early"; }
  sleep 0.1
done
[ -s "$tmp/ready" ] || fail "the server with the default pool did not get ready"
url=$(cat "$tmp/ready")
# A few requests at once, each holding a pooled connection, all answered.
requests=()
for n in $(seq 1 8); do
  curl -s -o /dev/null -w '%{http_code}\n' -X POST -H "apikey: sb_publishable_pictally_local_development_key" \
    -H "Content-Type: application/json" -d '{}' "$url/auth/v1/signup" >"$tmp/code$n" &
  requests+=($!)
done
wait "${requests[@]}"
[ "$(cat "$tmp"/code* | grep -c '^200$')" -eq 8 ] || { cat "$tmp"/code* "$tmp/log" >&2; fail "requests failed"; }
# Room is left for other clients.
psql "$conninfo" -Atc "select 1" >/dev/null || fail "no connection left for another client"
echo "PASS: the default pool fits max_connections; a pool too large is refused at start"
