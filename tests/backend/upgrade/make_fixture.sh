#!/usr/bin/env bash
# Writes the upgrade test's fixture for the release of a pictally-backend build: a small group
# written through the official client (make_fixture.mjs), then the database as plain SQL
# (pg_dump), the secrets and the stored objects, and expected.json. Run it with the release
# that is about to be left behind and commit the folder; upgrade_check.sh opens every
# release-* folder with the server of its day. Needs Node.js with tests/backend's packages
# (npm ci), ImageMagick's convert and exiv2.
#
#   make_fixture.sh <pictally-backend> [<folder>]   (default: release-<version> beside this file)
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../../.."
postgres="$root/backend/scripts/postgres.sh"
version=$(sed -n '/^project(pictally/,/)/s/^ *VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
out="${2:-$here/release-$version}"
[ ! -e "$out" ] || { echo "$out exists already" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-upgrade-fixture.XXXXXX")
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
key="sb_publishable_upgrade_fixture"

"$server" --port 0 --data-dir "$tmp/data" --database "$conninfo" --publishable-key "$key" \
  --ready-file "$tmp/ready" --dev-mailbox 2>"$tmp/server.log" &
pid=$!
for _ in $(seq 1 300); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
[ -s "$tmp/ready" ] || { cat "$tmp/server.log" >&2; exit 1; }

convert -size 64x48 gradient:skyblue-seagreen "$tmp/photo.jpg"
exiv2 -M"set Exif.Photo.DateTimeOriginal 2026:07:14 12:30:00" \
  -M"set Exif.GPSInfo.GPSLatitudeRef N" -M"set Exif.GPSInfo.GPSLatitude 60/1 32/1 2/1" \
  -M"set Exif.GPSInfo.GPSLongitudeRef E" -M"set Exif.GPSInfo.GPSLongitude 8/1 12/1 23/1" "$tmp/photo.jpg"

mkdir -p "$out/data/storage/objects"
node "$here/make_fixture.mjs" \
  "$(cat "$tmp/ready")" "$key" "$tmp/data" "$tmp/photo.jpg" "$out/expected.json"
kill "$pid"
wait "$pid"
pid=""

pg_dump --format=plain --no-owner --file="$out/database.sql" --dbname="$conninfo"
for secret in jwt_secret secret_key url_signing_key; do cp "$tmp/data/$secret" "$out/data/"; done
cp "$tmp/data/storage/objects/"* "$out/data/storage/objects/"
echo "$key" >"$out/publishable_key"
echo "wrote $out"
