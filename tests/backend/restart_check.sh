#!/usr/bin/env bash
# pictally-backend started twice on one database: the second start runs no migration again,
# keeps the secrets it made on the first, and the data folder and secret files stay private.
# The second start reads its settings from a config file, and clears what an interrupted
# upload or removal left: pieces of uploads, and stored files that no object row names.
#
#   restart_check.sh <pictally-backend>
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
postgres="$here/../../backend/scripts/postgres.sh"
sql_files=$(ls "$here/../../backend/local/"*.sql "$here/../../backend/migrations/"*.sql | wc -l)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backend-restart.XXXXXX")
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

fail() { echo "FAIL: $*" >&2; exit 1; }

# The first start takes its settings as flags, the second from a config file.
cat >"$tmp/backend.conf" <<CONF
# settings of the second start
port = 0
data-dir = $tmp/data
database = $conninfo
ready-file = $tmp/ready
CONF

start_and_stop() {
  rm -f "$tmp/ready"
  if [ "$1" = 1 ]; then
    "$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --ready-file "$tmp/ready" 2>"$tmp/log$1" &
  else
    "$server" --config "$tmp/backend.conf" 2>"$tmp/log$1" &
  fi
  pid=$!
  for _ in $(seq 1 300); do
    [ -s "$tmp/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/log$1" >&2; fail "start $1 ended early"; }
    sleep 0.1
  done
  [ -s "$tmp/ready" ] || fail "start $1 did not get ready"
  kill "$pid"
  wait "$pid" || fail "start $1 did not stop cleanly"
  pid=""
}

start_and_stop 1
[ "$(grep -c '^applying ' "$tmp/log1")" -eq "$sql_files" ] || fail "first start applied $(grep -c '^applying ' "$tmp/log1") of $sql_files files"
[ "$(stat -c %a "$tmp/data")" = 700 ] || fail "data folder is $(stat -c %a "$tmp/data")"
for secret in jwt_secret secret_key; do
  [ "$(stat -c %a "$tmp/data/$secret")" = 600 ] || fail "$secret is $(stat -c %a "$tmp/data/$secret")"
done
grep -q '^sb_secret_' "$tmp/data/secret_key" || fail "secret key has no sb_secret_ prefix"
jwt_before=$(cat "$tmp/data/jwt_secret")
key_before=$(cat "$tmp/data/secret_key")

# What a stop in the middle of storage work leaves behind.
objects="$tmp/data/storage/objects"
# Quiet, so the reply is the id alone (cutting off the command tag with head could end psql
# with SIGPIPE, which pipefail reports as a failure).
kept=$(psql "$conninfo" -qAtc "insert into storage.objects (bucket_id, name, metadata)
  values ('photos', 'g/r/m/kept.jpg', '{}') returning id")
orphan=$(psql "$conninfo" -Atc "select gen_random_uuid()")
echo kept >"$objects/$kept"
echo orphan >"$objects/$orphan"
echo piece >"$tmp/data/storage/incoming/cut-short.part"

start_and_stop 2
[ -f "$objects/$kept" ] || fail "the file of an object row was removed"
[ ! -e "$objects/$orphan" ] || fail "a file without an object row was kept"
[ -z "$(ls -A "$tmp/data/storage/incoming")" ] || fail "pieces of an upload were kept"
! grep -q '^applying ' "$tmp/log2" || fail "second start applied migrations again"
[ "$(cat "$tmp/data/jwt_secret")" = "$jwt_before" ] || fail "JWT secret changed"
[ "$(cat "$tmp/data/secret_key")" = "$key_before" ] || fail "secret key changed"
recorded=$(psql "$conninfo" -Atc "select count(*) from pictally_meta.applied_migrations")
[ "$recorded" -eq "$sql_files" ] || fail "$recorded migrations recorded, expected $sql_files"
public=$(psql "$conninfo" -Atc "select public from storage.buckets where id = 'photos'")
[ "$public" = f ] || fail "bucket photos is missing or public"
echo "PASS: restart keeps migrations, secrets, the private bucket and stored files; clears leftovers"
