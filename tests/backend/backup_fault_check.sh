#!/usr/bin/env bash
# A backup into a folder on a small filesystem that fills up half way: the backup fails and
# says why, and leaves nothing that verify or restore would take. The filesystem is a
# size-limited tmpfs in a mount namespace of this test's own (unshare), so nothing outside
# sees it; where the system allows no such mount the check is skipped (exit 77).
# A backup into an ample folder of the same data then succeeds, so the failure was the space.
# Then a backup whose database stops half way fails the same way.
#
#   with-backend.sh <pictally-backend> backup_fault_check.sh <pictally-backend>
set -euo pipefail

server="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
data="$PICTALLY_TEST_DATA_DIR"
database="$PICTALLY_TEST_DATABASE"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-backup-fault.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

unshare_args=(-m --propagation private)
[ "$(id -u)" -eq 0 ] || unshare_args=(-r "${unshare_args[@]}")
if ! unshare "${unshare_args[@]}" sh -c "mount -t tmpfs -o size=64k tmpfs '$tmp' && umount '$tmp'" 2>/dev/null; then
  echo "SKIP: no size-limited tmpfs can be mounted here (unshare -m and mount -t tmpfs refused)" >&2
  exit 77
fi

# 40 objects of 32 KiB: 1.25 MiB of files against a filesystem of 512 KiB, which holds the
# dump and the first objects.
objects="$data/storage/objects"
for i in $(seq 1 40); do
  id=$(psql -X -qAt "$database" -c "insert into storage.objects (bucket_id, name, metadata)
    values ('photos', 'g/r/m/fault-$i.jpg', '{}') returning id")
  head -c 32768 /dev/urandom >"$objects/$id"
done

# Inside the namespace: the small filesystem, the backup into it, then what is left there.
cat >"$tmp/inside.sh" <<'INSIDE'
set -u
server="$1" data="$2" database="$3" small="$4" out="$5"
mount -t tmpfs -o size=512k,mode=0700 tmpfs "$small" || exit 90
"$server" backup "$small/backups" --data-dir "$data" --database "$database" >"$out/stdout" 2>"$out/stderr"
echo $? >"$out/backup-status"
ls -A "$small/backups" >"$out/left" 2>/dev/null
"$server" verify "$small/backups" >/dev/null 2>"$out/verify-stderr"
echo $? >"$out/verify-status"
"$server" restore "$small/backups" --data "$out/restored" --database "$database" >/dev/null 2>"$out/restore-stderr"
echo $? >"$out/restore-status"
umount "$small"
INSIDE
mkdir -p "$tmp/small" "$tmp/out"
unshare "${unshare_args[@]}" bash "$tmp/inside.sh" "$server" "$data" "$database" "$tmp/small" "$tmp/out" \
  || fail "the namespace's script failed ($?)"

[ "$(cat "$tmp/out/backup-status")" = 1 ] || fail "the backup into a full filesystem did not fail: $(cat "$tmp/out/stderr")"
grep -q "No space left on device" "$tmp/out/stderr" || fail "the failure does not say why: $(cat "$tmp/out/stderr")"
grep -q "no partial backup was kept" "$tmp/out/stderr" || fail "the failure does not say what was kept: $(cat "$tmp/out/stderr")"
[ ! -s "$tmp/out/stdout" ] || fail "a failed backup named a folder: $(cat "$tmp/out/stdout")"
left=$(grep -v '^\.lock$' "$tmp/out/left" || true)
[ -z "$left" ] || fail "the full filesystem holds: $left"
[ "$(cat "$tmp/out/verify-status")" = 1 ] || fail "verify took what the failed backup left"
grep -q "holds no complete backup" "$tmp/out/verify-stderr" || fail "verify: $(cat "$tmp/out/verify-stderr")"
[ "$(cat "$tmp/out/restore-status")" = 1 ] || fail "restore took what the failed backup left"
grep -q "holds no complete backup" "$tmp/out/restore-stderr" || fail "restore: $(cat "$tmp/out/restore-stderr")"
[ ! -e "$tmp/out/restored" ] || fail "restore made a data folder from a failed backup"
# The links a backup keeps beside the data while it copies are gone with it.
! ls -d "$data/storage/backup-links-"* >/dev/null 2>&1 || fail "the failed backup left its links in the data folder"

"$server" backup "$tmp/ample" --data-dir "$data" --database "$database" >"$tmp/ample.out" 2>"$tmp/ample.err" \
  || fail "a backup with room failed: $(cat "$tmp/ample.err")"
"$server" verify "$(cat "$tmp/ample.out")" >/dev/null || fail "the backup with room does not verify"

# The database stopped half way: a PostgreSQL of this check's own, its schema from
# `pictally-backend migrate`, a table held locked so that the dump waits after the objects are
# linked, then a fast shutdown. The backup fails with the database's reason and takes its
# linked objects away again.
postgres="$(dirname "${BASH_SOURCE[0]}")/../../backend/scripts/postgres.sh"
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"
"$postgres" start "$tmp/pg"
stopped=0
trap '[ "$stopped" = 1 ] || "$postgres" stop "$tmp/pg" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
conninfo=$("$postgres" conninfo "$tmp/pg")
"$server" migrate --data-dir "$tmp/data2" --database "$conninfo" 2>/dev/null || fail "migrate on an empty database failed"
mkdir -p "$tmp/data2/storage/objects"
psql -X -q "$conninfo" -c "insert into storage.buckets (id, name) values ('photos', 'photos') on conflict do nothing" >/dev/null
for i in 1 2 3; do
  id=$(psql -X -qAt "$conninfo" -c "insert into storage.objects (bucket_id, name, metadata)
    values ('photos', 'g/r/m/stopped-$i.jpg', '{}') returning id")
  head -c 4096 /dev/urandom >"$tmp/data2/storage/objects/$id"
done
psql -X -q "$conninfo" -c "begin" -c "lock table public.groups in access exclusive mode" -c "select pg_sleep(120)" \
  >/dev/null 2>&1 &
locker=$!
for _ in $(seq 1 300); do
  [ "$(psql -X -qAt "$conninfo" -c "select count(*) from pg_locks where mode = 'AccessExclusiveLock' and granted
    and relation = 'public.groups'::regclass")" = 1 ] && break
  sleep 0.1
done
"$server" backup "$tmp/stopped" --data-dir "$tmp/data2" --database "$conninfo" >"$tmp/stopped.out" 2>"$tmp/stopped.err" &
backup=$!
for _ in $(seq 1 300); do
  [ "$(ls "$tmp/stopped"/.pictally-backup-*/objects 2>/dev/null | wc -l)" = 3 ] && break
  sleep 0.1
done
[ "$(ls "$tmp/stopped"/.pictally-backup-*/objects 2>/dev/null | wc -l)" = 3 ] || fail "the backup did not get to its objects"
"$postgres" stop "$tmp/pg"
stopped=1
status=0
wait "$backup" || status=$?
wait "$locker" 2>/dev/null || true
[ "$status" = 1 ] || fail "the backup of a stopped database ended with $status: $(cat "$tmp/stopped.err")"
grep -qE "pg_dump failed|database:" "$tmp/stopped.err" || fail "the failure does not say why: $(cat "$tmp/stopped.err")"
[ ! -s "$tmp/stopped.out" ] || fail "a failed backup named a folder: $(cat "$tmp/stopped.out")"
left=$(ls -A "$tmp/stopped" | grep -v '^\.lock$' || true)
[ -z "$left" ] || fail "the stopped backup left: $left"
echo "backup fault check: the full filesystem and the stopped database failed their backups, which kept nothing; they said:"
sed 's/^/  /' "$tmp/out/stderr" "$tmp/stopped.err"
