#!/usr/bin/env bash
# pictally-backend killed with SIGKILL in the middle of an upload and of a download: after a
# restart every object row has its file, every file has its row, no piece of an upload is
# left, and an object that was being read is intact.
#
#   kill_check.sh <pictally-backend>
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
postgres="$here/../../backend/scripts/postgres.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backend-kill.XXXXXX")
pid=""
cleanup() {
  [ -z "$pid" ] || { kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  "$postgres" stop "$tmp/postgres" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
"$postgres" start "$tmp/postgres"
conninfo=$("$postgres" conninfo "$tmp/postgres")

fail() { echo "FAIL: $*" >&2; exit 1; }

start() {
  rm -f "$tmp/ready"
  "$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --ready-file "$tmp/ready" 2>>"$tmp/log" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -s "$tmp/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/log" >&2; fail "the server ended early"; }
    sleep 0.1
  done
  [ -s "$tmp/ready" ] || fail "the server did not get ready"
  url=$(cat "$tmp/ready")
  key=$(cat "$tmp/data/secret_key")
}

kill_server() {
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Rows and files must name each other exactly.
consistent() {
  local rows files
  rows=$(psql "$conninfo" -Atc "select id from storage.objects order by 1")
  files=$(ls "$tmp/data/storage/objects" | sort)
  [ "$rows" = "$files" ] || fail "$1: rows [$rows] and files [$files] differ"
  [ -z "$(ls -A "$tmp/data/storage/incoming")" ] || fail "$1: pieces of an upload were left"
  [ -z "$(ls -A "$tmp/data/spool")" ] || fail "$1: pieces of a request body were left"
}

# Request bodies on their way in are files without a name: only the server's descriptors show them.
spooling() {
  local fd
  for fd in /proc/"$pid"/fd/*; do
    case "$(readlink "$fd" 2>/dev/null)" in */spool/*) return 0 ;; esac
  done
  return 1
}

head -c $((40 * 1024 * 1024)) /dev/urandom >"$tmp/big.bin"
start
upload() {
  curl -sS -o /dev/null -w '%{http_code}' -X POST "$url/storage/v1/object/photos/g/r/m/$1" \
    -H "apikey: $key" -H "Authorization: Bearer $key" -H 'Content-Type: application/octet-stream' \
    --data-binary @"$tmp/big.bin" "${@:2}"
}
[ "$(upload whole.bin)" = 200 ] || fail "a whole upload was refused"

# Mid-upload: the body arrives slowly and the server dies before its end.
upload cut.bin --limit-rate 4M >/dev/null 2>&1 &
client=$!
sleep 2
spooling || fail "the slow upload did not start"
kill_server
wait "$client" 2>/dev/null || true
start
consistent "after a kill mid-upload"
[ "$(psql "$conninfo" -Atc "select count(*) from storage.objects where name = 'g/r/m/cut.bin'")" = 0 ] ||
  fail "the cut upload has a row"

# Mid-download: the reader is slow and the server dies before the end; the object stays whole.
curl -sS -o "$tmp/partial" --limit-rate 4M "$url/storage/v1/object/authenticated/photos/g/r/m/whole.bin" \
  -H "apikey: $key" -H "Authorization: Bearer $key" >/dev/null 2>&1 &
client=$!
sleep 2
kill_server
wait "$client" 2>/dev/null || true
start
consistent "after a kill mid-download"
curl -sS -o "$tmp/again" "$url/storage/v1/object/authenticated/photos/g/r/m/whole.bin" \
  -H "apikey: $key" -H "Authorization: Bearer $key"
cmp -s "$tmp/again" "$tmp/big.bin" || fail "the object read during the kill changed"
kill "$pid"
wait "$pid" || fail "the server did not stop cleanly"
pid=""
echo "kill check passed"
