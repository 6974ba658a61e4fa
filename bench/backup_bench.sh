#!/usr/bin/env bash
# The backup of the 20,000-photo benchmark account (generate_account.sql: 100 groups, 2,000
# requests, 20,000 photos with thumbnails, 40,000 stored objects) with a file behind every
# object: a full backup, then an incremental one after a day's changes (100 new photos with
# thumbnails), each timed, with the bytes the backup holds and the bytes it added to the disk.
# The backups go to a folder beside the data, so objects are hard-linked from the data and
# from the backup before; each new object is read once for its checksum. Then, where a
# loop device can be mounted, the same into an ext4 filesystem of its own (as a backup disk),
# where the full backup copies every object and the incremental one copies only what changed.
# Run through tests/backend/with-backend.sh (bench/run does); sizes in KiB from
# PICTALLY_BENCH_PHOTO_KIB (default 160) and PICTALLY_BENCH_THUMB_KIB (24).
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
database="$PICTALLY_TEST_DATABASE"
data="$PICTALLY_TEST_DATA_DIR"
photo_kib="${PICTALLY_BENCH_PHOTO_KIB:-160}"
thumb_kib="${PICTALLY_BENCH_THUMB_KIB:-24}"
work=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backup-bench.XXXXXX")
mounted=""
cleanup() {
  [ -z "$mounted" ] || { umount "$mounted" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

curl -sf -o /dev/null -X POST "$PICTALLY_TEST_BACKEND_URL/auth/v1/signup" -H "apikey: $PICTALLY_TEST_PUBLISHABLE_KEY" \
  -H 'Content-Type: application/json' -d '{}'
user=$(psql -X -qAt "$database" -c "select id from auth.users")
[ -n "$user" ] || { echo "cannot sign up" >&2; exit 1; }
psql -X -q -v owner="$user" -f "$here/generate_account.sql" "$database" >/dev/null

# A file of random bytes behind every stored object that has none yet (originals and
# thumbnails told apart by their names).
write_files() {
  # shellcheck disable=SC2016 # the script is JavaScript, its ${...} are its own
  psql -X -qAt "$database" -c "select id, name like '%thumb%' from storage.objects" |
    node -e '
      const fs = require("fs"); const crypto = require("crypto");
      const [dir, photo, thumb] = process.argv.slice(1);
      const lines = fs.readFileSync(0, "utf8").split("\n").filter(Boolean);
      for (const line of lines) {
        const [id, isThumb] = line.split("|");
        const path = `${dir}/${id}`;
        if (!fs.existsSync(path)) fs.writeFileSync(path, crypto.randomBytes((isThumb === "t" ? +thumb : +photo) * 1024));
      }
      console.log(lines.length);' "$data/storage/objects" "$photo_kib" "$thumb_kib"
}

# A day's changes: 100 photos with their thumbnails (as objects; no answer names them).
add_day() {
  psql -X -q "$database" <<SQL >/dev/null
insert into storage.objects (bucket_id, name, owner, metadata)
select 'photos', 'day-$1/' || n || case when n % 2 = 0 then '-thumb.jpg' else '.jpg' end, '$user', '{}'
from generate_series(1, 200) as n;
SQL
  write_files >/dev/null
}

# One backup: its time (written back to disk included), what it holds, and what it added to
# the disk: its files that are no link to a file that was there before.
measure() {
  local label="$1" target="$2" start end folder objects bytes added
  mkdir -p "$target"
  sync
  start=$(date +%s.%N)
  folder=$("$server" backup "$target" --data-dir "$data" --database "$database" 2>"$work/backup.log")
  sync
  end=$(date +%s.%N)
  objects=$(node -e 'const m=require(process.argv[1]); console.log(m.objects.length)' "$folder/manifest.json")
  bytes=$(du -sb --apparent-size "$folder" | cut -f1)
  added=$(find "$folder" -type f -links 1 -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
  awk -v label="$label" -v took="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v objects="$objects" \
    -v bytes="$bytes" -v added="$added" -v summary="$(sed -n 's/.* bytes): //p' "$work/backup.log")" \
    'BEGIN { printf "%-32s %6.1f s  %6d objects  holds %5.2f GiB  adds %7.1f MiB\n    %s\n",
             label, took, objects, bytes / 1073741824, added / 1048576, summary }'
}

echo "writing $(write_files) object files (${photo_kib} KiB originals, ${thumb_kib} KiB thumbnails)"
sync
echo "dump of the database alone: $(pg_dump --format=custom "$database" | wc -c) bytes"
measure "full, beside the data" "$work/beside"
add_day 1
measure "incremental after 100 photos" "$work/beside"

if truncate -s "$((($(du -sk "$data/storage/objects" | cut -f1) * 5 / 2 + 1048576) / 1024))M" "$work/disk.img" 2>/dev/null \
   && mkfs.ext4 -q -F "$work/disk.img" && mkdir -p "$work/disk" && mount -o loop "$work/disk.img" "$work/disk" 2>/dev/null; then
  mounted="$work/disk"
  measure "full, onto a disk of its own" "$work/disk/backups"
  add_day 2
  measure "incremental after 100 photos" "$work/disk/backups"
else
  echo "(no loop device can be mounted here: the copy to a disk of its own is not measured)"
fi
