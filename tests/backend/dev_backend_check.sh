#!/usr/bin/env bash
# `./dev backend`, `./dev backend stop`, `backup` and `restore` as the README gives them, in a
# temporary folder and on a free port so that they do not meet a developer's own backend.
#
#   dev_backend_check.sh <pictally-backend>
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-dev-backend.XXXXXX")
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
export PICTALLY_LOCAL_DIR="$tmp/local"
export PICTALLY_BACKEND_BIN="$1"
for _ in $(seq 1 50); do
  # Below the ephemeral range (32768 and up), which outgoing connections hold.
  PICTALLY_BACKEND_PORT=$((20000 + RANDOM % 12000))
  (exec 3<>"/dev/tcp/127.0.0.1/$PICTALLY_BACKEND_PORT") 2>/dev/null || break
done
export PICTALLY_BACKEND_PORT
cleanup() {
  "$root/dev" backend stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$root/dev" backend
env_file="$PICTALLY_LOCAL_DIR/backend/env"
[ "$(stat -c %a "$env_file")" = 600 ] || fail "env file is $(stat -c %a "$env_file")"
# shellcheck disable=SC1090
. "$env_file"
[ "$BACKEND_URL" = "http://127.0.0.1:$PICTALLY_BACKEND_PORT" ] || fail "BACKEND_URL is $BACKEND_URL"
[ "$PUBLISHABLE_KEY" = sb_publishable_pictally_local_development_key ] || fail "PUBLISHABLE_KEY is not the app's default"
[[ "$SECRET_KEY" == sb_secret_* ]] || fail "SECRET_KEY is missing"
[ "$(grep -c . "$env_file")" -eq 3 ] || fail "env file has other lines"
# The database listens on its socket only.
[ -S "$PICTALLY_LOCAL_DIR/postgres/.s.PGSQL.5432" ] || fail "no socket in the PostgreSQL folder"
listen=$(psql "host=$PICTALLY_LOCAL_DIR/postgres port=5432 user=postgres dbname=postgres" -Atc "show listen_addresses")
[ -z "$listen" ] || fail "PostgreSQL listens on '$listen'"
[ "$(stat -c %a "$PICTALLY_LOCAL_DIR/postgres/.s.PGSQL.5432")" = 700 ] || fail "the socket is open to others"

# Both keys work against the running server.
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$PICTALLY_BACKEND_PORT"
        printf 'POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\napikey: %s\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}' "$PUBLISHABLE_KEY" >&3
        cat <&3)
[[ "$reply" == "HTTP/1.1 200"* && "$reply" == *'"access_token"'* ]] || fail "anonymous sign-up failed: ${reply:0:200}"
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$PICTALLY_BACKEND_PORT"
        printf 'GET /rest/v1/members?select=id HTTP/1.1\r\nHost: x\r\napikey: %s\r\nConnection: close\r\n\r\n' "$SECRET_KEY" >&3
        cat <&3)
[[ "$reply" == "HTTP/1.1 200"* ]] || fail "service read failed: ${reply:0:200}"
# A development backend keeps its mail in the development mailbox, which it is told to have.
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$PICTALLY_BACKEND_PORT"
        printf 'GET /_dev/mail HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
        cat <&3)
[[ "$reply" == "HTTP/1.1 200"* ]] || fail "the development mailbox is not served: ${reply:0:200}"

# A backup of the running backend, restored into an empty .local/ with the backend started.
user_id=$(psql "host=$PICTALLY_LOCAL_DIR/postgres port=5432 user=postgres dbname=postgres" -Atc "select id from auth.users")
[ -n "$user_id" ] || fail "no user was signed up"
"$root/dev" backend backup "$tmp/backups" >/dev/null
"$root/dev" backend restore "$tmp/backups" 2>/dev/null && fail "restore went into a .local/ that is not empty"

pid=$(cat "$PICTALLY_LOCAL_DIR/backend/server.pid")
"$root/dev" backend stop
! kill -0 "$pid" 2>/dev/null || fail "pictally-backend still runs after stop"
[ ! -S "$PICTALLY_LOCAL_DIR/postgres/.s.PGSQL.5432" ] || fail "PostgreSQL still runs after stop"

mv "$PICTALLY_LOCAL_DIR" "$tmp/lost"
"$root/dev" backend restore "$tmp/backups"
# shellcheck disable=SC1090,SC1091
. "$PICTALLY_LOCAL_DIR/backend/env"
[[ "$SECRET_KEY" == "$(cat "$tmp/lost/backend/data/secret_key")" ]] || fail "the restored backend has other keys"
users=$(psql "host=$PICTALLY_LOCAL_DIR/postgres port=5432 user=postgres dbname=postgres" -Atc \
  "select count(*) from auth.users where id = '$user_id'")
[ "$users" = 1 ] || fail "the user signed up before the backup is not restored"
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$PICTALLY_BACKEND_PORT"
        printf 'GET /rest/v1/members?select=id HTTP/1.1\r\nHost: x\r\napikey: %s\r\nConnection: close\r\n\r\n' "$SECRET_KEY" >&3
        cat <&3)
[[ "$reply" == "HTTP/1.1 200"* ]] || fail "the restored backend does not answer: ${reply:0:200}"
"$root/dev" backend stop
echo "PASS: ./dev backend starts, stops, backs up and restores the local backend"
