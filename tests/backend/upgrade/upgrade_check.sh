#!/usr/bin/env bash
# Today's server on the database and storage of each earlier release (the release-* folders
# beside this file, written by make_fixture.sh with that release): it applies its newer
# migrations on start, every row and every stored object is still there, and the app's store
# signs in as the fixture's user and loads the group, its requests and every photo's bytes.
#
#   upgrade_check.sh <pictally-backend> <app-backend test suite>
set -euo pipefail

server="$1"
suite="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
postgres="$here/../../../backend/scripts/postgres.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=""
pid=""
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [ -z "$tmp" ] || { "$postgres" stop "$tmp/postgres" || true; rm -rf "$tmp"; }
}
trap cleanup EXIT

# Rows per table of the schemas the releases keep their data in.
row_counts() {
  psql -X -qAt -v ON_ERROR_STOP=1 "$1" <<'SQL'
select format('%s.%s %s', n.nspname, c.relname,
              (xpath('/row/c/text()', query_to_xml(format('select count(*) as c from %I.%I', n.nspname, c.relname),
                                                   false, true, '')))[1]::text)
from pg_class c join pg_namespace n on n.oid = c.relnamespace
where c.relkind = 'r' and n.nspname in ('public', 'auth', 'storage')
order by 1;
SQL
}

fixtures=("$here"/release-*/)
[ -d "${fixtures[0]}" ] || fail "no release-* fixture beside $0"
for fixture in "${fixtures[@]}"; do
  fixture="${fixture%/}"
  release="${fixture##*/release-}"
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-upgrade.XXXXXX")
  [ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
  "$postgres" start "$tmp/postgres"
  conninfo=$("$postgres" conninfo "$tmp/postgres")
  # The roles belong to the cluster, as on a server set up by the README.
  psql -X -q -v ON_ERROR_STOP=1 "$conninfo" \
    -c 'create role anon nologin noinherit' -c 'create role authenticated nologin noinherit' \
    -c 'create role service_role nologin noinherit bypassrls' >/dev/null
  psql -X -q -v ON_ERROR_STOP=1 -f "$fixture/database.sql" "$conninfo" >/dev/null 2>"$tmp/load.log" \
    || { cat "$tmp/load.log" >&2; fail "$release: the fixture's database does not load"; }
  cp -r "$fixture/data" "$tmp/data"
  chmod -R go-rwx "$tmp/data"
  before=$(row_counts "$conninfo")
  objects_before=$(cd "$tmp/data/storage/objects" && sha256sum -- * | sort)

  "$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --publishable-key "$(cat "$fixture/publishable_key")" \
    --ready-file "$tmp/ready" --dev-mailbox 2>"$tmp/server.log" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -s "$tmp/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/server.log" >&2; fail "$release: today's server does not start on it"; }
    sleep 0.1
  done
  [ -s "$tmp/ready" ] || fail "$release: today's server did not get ready"
  grep '^applying ' "$tmp/server.log" | sed "s/^/$release: /" || true

  after=$(row_counts "$conninfo")
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2 || true; fail "$release: rows changed on the upgrade"; }
  objects_after=$(cd "$tmp/data/storage/objects" && sha256sum -- * | sort)
  [ "$objects_before" = "$objects_after" ] || fail "$release: stored objects changed on the upgrade"
  [ "$(psql -X -qAt "$conninfo" -c 'select count(*) from storage.objects')" = "$(echo "$objects_after" | wc -l)" ] \
    || fail "$release: object rows and files differ"

  PICTALLY_TEST_BACKEND_URL="$(cat "$tmp/ready")" PICTALLY_TEST_PUBLISHABLE_KEY="$(cat "$fixture/publishable_key")" \
    PICTALLY_UPGRADE_EXPECTED="$fixture/expected.json" "$suite" upgrade_backend_test \
    || fail "$release: the app's store does not load it"

  kill "$pid"
  wait "$pid" || fail "$release: today's server did not stop cleanly"
  pid=""
  "$postgres" stop "$tmp/postgres"
  rm -rf "$tmp"
  tmp=""
  echo "upgrade from $release: every row and object is there and the store loads it"
done
