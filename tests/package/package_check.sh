#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from a build tree, unpacked with
# dpkg-deb -x into a temporary folder (nothing is installed onto this machine), then
#   - the program there starts offscreen, finds its QML module and fonts, and leaves the URI
#     scheme to its packaged desktop entry; no RUNPATH leads back into the build tree;
#   - the server there applies its own installed SQL to a throwaway PostgreSQL as a
#     non-superuser set up the way the README says, answers /auth/v1/health behind an
#     https:// public URL, and keeps /_dev/mail closed; a backup of it restores as that
#     non-superuser into a second database;
#   - the server refuses to listen beyond loopback without TLS in front or an explicit flag;
#   - lintian, appstreamcli validate and desktop-file-validate accept what is shipped.
#
#   package_check.sh <build dir> <source dir> <cpack> <version>
set -euo pipefail

build="$(realpath "$1")"
source="$(realpath "$2")"
cpack="$3"
version="$4"
postgres="$source/backend/scripts/postgres.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-package.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$postgres" stop "$tmp/postgres" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- make and unpack -----------------------------------------------------------------------

(cd "$build" && "$cpack" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
app_deb=$(ls "$tmp"/out/pictally_"$version"-*.deb 2>/dev/null | head -1)
backend_deb=$(ls "$tmp"/out/pictally-backend_"$version"-*.deb 2>/dev/null | head -1)
[ -n "$app_deb" ] || fail "no pictally package in $(ls "$tmp/out")"
[ -n "$backend_deb" ] || fail "no pictally-backend package in $(ls "$tmp/out")"
root="$tmp/root"
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$backend_deb" "$root"

# Dependencies of the program come from its binaries (the shared-library scan names Qt Quick)
# and from the QML it imports (the import scan names the Material controls' package).
for needed in libqt6quick6 qml6-module-qtquick-controls; do
  dpkg-deb -f "$app_deb" Depends | grep -q "$needed" || fail "pictally does not depend on $needed: $(dpkg-deb -f "$app_deb" Depends)"
done
dpkg-deb -f "$backend_deb" Depends | grep -q 'libpq5' || fail "pictally-backend does not depend on libpq"

for program in "$root/usr/bin/pictally" "$root/usr/bin/pictally-backend"; do
  paths=$(readelf -d "$program" | grep -E 'RPATH|RUNPATH' || true)
  case "$paths" in
    *"$build"* | *"$source"*) fail "$(basename "$program") searches libraries in the build tree: $paths" ;;
  esac
done

# ---- the program ---------------------------------------------------------------------------

export QT_QPA_PLATFORM=offscreen
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"

"$root/usr/bin/pictally" --version >"$tmp/version.out" 2>"$tmp/version.err" || { cat "$tmp/version.err" >&2; fail "--version"; }
grep -qx "pictally $version ([0-9]*)" "$tmp/version.out" || fail "--version printed: $(cat "$tmp/version.out")"
! grep -q "font missing" "$tmp/version.err" || fail "$(cat "$tmp/version.err")"

# A real start: it must still be up after a few seconds (a QML module it cannot find ends
# it at once) and say nothing about missing modules or fonts.
status=0
timeout 8 "$root/usr/bin/pictally" --profile packagecheck >"$tmp/run.out" 2>"$tmp/run.err" || status=$?
[ "$status" -eq 124 ] || { cat "$tmp/run.err" >&2; fail "the program ended with status $status"; }
! grep -Eq 'is not installed|failed to load component|could not start|font missing|module .* not found' "$tmp/run.err" \
  || { cat "$tmp/run.err" >&2; fail "the program misses part of itself"; }
[ ! -e "$XDG_DATA_HOME/applications/pictally-url-handler.desktop" ] \
  || fail "the installed program wrote a desktop entry of its own"

# ---- the server ----------------------------------------------------------------------------

server="$root/usr/bin/pictally-backend"

# Where it may listen: exit 2 is a refusal of the settings, 1 the missing database behind them.
nowhere="host=$tmp/nowhere dbname=none connect_timeout=2"
while read -r expected args; do
  status=0
  # shellcheck disable=SC2086
  "$server" $args --data-dir "$tmp/refused" --database "$nowhere" >/dev/null 2>"$tmp/refused.err" || status=$?
  [ "$status" -eq "$expected" ] || { cat "$tmp/refused.err" >&2; fail "$args: status $status, expected $expected"; }
done <<'CASES'
2 --host 0.0.0.0
2 --host 192.168.1.10 --public-url http://pictally.example.org
2 --host :: --public-url pictally.example.org
1 --host 0.0.0.0 --public-url https://pictally.example.org
1 --host 0.0.0.0 --allow-plain-http
1 --host 0.0.0.0 --allow-plain-http=true
2 --host 0.0.0.0 --allow-plain-http=maybe
1 --host 127.0.0.1
1 --host localhost
CASES

"$postgres" start "$tmp/postgres"
admin=$("$postgres" conninfo "$tmp/postgres")
# The README's database set-up for the service's own, unprivileged database user.
psql -X -q -v ON_ERROR_STOP=1 "$admin" >/dev/null <<'SQL'
create role "pictally-backend" login;
create database pictally owner "pictally-backend";
create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role service_role nologin noinherit bypassrls;
grant anon, authenticated, service_role to "pictally-backend" with admin option;
SQL
database="${admin/user=postgres/user=pictally-backend}"
database="${database/dbname=postgres/dbname=pictally}"

# A migration only the unpacked tree has: applied only when the server reads its own SQL.
echo "select 1;" >"$root/usr/share/pictally-backend/migrations/99999999999999_package_check.sql"

port=""
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 12000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
"$server" --host 0.0.0.0 --port "$port" --public-url https://pictally.example.org \
  --data-dir "$tmp/data" --database "$database" --ready-file "$tmp/ready" 2>"$tmp/server.log" &
pids+=($!)
for _ in $(seq 1 300); do
  [ -s "$tmp/ready" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$tmp/server.log" >&2; fail "the server ended early"; }
  sleep 0.1
done
[ -s "$tmp/ready" ] || { cat "$tmp/server.log" >&2; fail "the server did not get ready"; }
grep -q '^applying migrations/99999999999999_package_check.sql' "$tmp/server.log" \
  || { cat "$tmp/server.log" >&2; fail "the server did not read its installed SQL"; }

http_status() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  read -r _ reply _ <&3
  exec 3<&-
  echo "$reply"
}
[ "$(http_status /auth/v1/health)" = 200 ] || fail "/auth/v1/health answered $(http_status /auth/v1/health)"
[ "$(http_status /_dev/mail)" = 404 ] || fail "/_dev/mail is served beyond loopback"

# A backup of the running server as its own unprivileged database user, restored the README's
# way into a second database of that user and a new data folder, and served from there.
psql -X -q -v ON_ERROR_STOP=1 "$admin" -c 'create database pictally_restored owner "pictally-backend"' >/dev/null
"$server" backup "$tmp/backups" --data-dir "$tmp/data" --database "$database" >"$tmp/backup.out" 2>"$tmp/backup.err" \
  || { cat "$tmp/backup.err" >&2; fail "the packaged server's backup"; }
"$server" verify "$(cat "$tmp/backup.out")" >/dev/null || fail "the packaged server's backup does not verify"
"$server" restore "$tmp/backups" --data "$tmp/restored" --database "${database/dbname=pictally/dbname=pictally_restored}" \
  >/dev/null 2>"$tmp/restore.err" || { cat "$tmp/restore.err" >&2; fail "the restore as the service's database user"; }
cmp -s "$tmp/data/jwt_secret" "$tmp/restored/jwt_secret" || fail "the restore did not bring the signing secret back"
[ "$(psql -X -qAt "${database/dbname=pictally/dbname=pictally_restored}" -c 'select count(*) from pictally_meta.applied_migrations')" \
  = "$(psql -X -qAt "$database" -c 'select count(*) from pictally_meta.applied_migrations')" ] \
  || fail "the restored database misses migrations"

# ---- what Debian's and freedesktop's checkers say ------------------------------------------

# The service, the backup service and its timer as systemd reads them (it names what it would
# ignore: an unknown key, a value it cannot parse). The program they start is installed only
# in the unpacked tree, so systemd's word on that path is left out.
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$root"/lib/systemd/system/pictally-backend*.service \
    "$root"/lib/systemd/system/pictally-backend-backup.timer 2>&1 \
    | grep -v 'Command /usr/bin/pictally-backend is not executable' >"$tmp/units.log" || true
  [ ! -s "$tmp/units.log" ] || { cat "$tmp/units.log" >&2; fail "systemd-analyze verify"; }
fi

appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$tmp/appstream.log" 2>&1 \
  || { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate"; }
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
lintian --fail-on error "$app_deb" "$backend_deb" >"$tmp/lintian.log" 2>&1 \
  || { cat "$tmp/lintian.log" >&2; fail "lintian"; }
cat "$tmp/lintian.log"

echo "PASS: both packages unpack, start from where they are and pass lintian, appstream and desktop-file checks"
