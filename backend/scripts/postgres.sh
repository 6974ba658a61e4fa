#!/usr/bin/env bash
# A private PostgreSQL for pictally-backend: one folder holds the cluster, its log and its
# Unix socket; it listens on no TCP port and only its owner (and root) may open the socket.
#
#   postgres.sh start <folder>   initdb on first use, then start (waits until it accepts)
#   postgres.sh stop <folder>    stop it if it runs
#   postgres.sh conninfo <folder> print the libpq connection string
#
# PostgreSQL refuses to run as root; when run as root the cluster belongs to the `postgres`
# system user that Debian's package creates.
set -euo pipefail

pg_bin() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
  [ -n "$dir" ] || { echo "PostgreSQL server binaries not found (install the postgresql package)" >&2; exit 1; }
  echo "$dir"
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start() {
  local folder bin
  folder=$(realpath -m "$1")
  bin=$(pg_bin)
  mkdir -p "$folder"
  chmod 0700 "$folder"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$folder"
  if [ ! -f "$folder/data/PG_VERSION" ]; then
    # Trust is safe here: the only way in is the socket, which only the owner can open.
    as_owner "$bin/initdb" -D "$folder/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 \
      || { cat "$folder/initdb.log" >&2; exit 1; }
  fi
  if as_owner "$bin/pg_ctl" -D "$folder/data" status >/dev/null 2>&1; then
    return 0
  fi
  as_owner "$bin/pg_ctl" -D "$folder/data" -l "$folder/postgres.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c unix_socket_permissions=0700 -p 5432 -c fsync=off" \
    start >/dev/null || { tail -20 "$folder/postgres.log" >&2; exit 1; }
}

stop() {
  local folder bin
  folder=$(realpath -m "$1")
  bin=$(pg_bin)
  [ -f "$folder/data/PG_VERSION" ] || return 0
  if as_owner "$bin/pg_ctl" -D "$folder/data" status >/dev/null 2>&1; then
    as_owner "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null
  fi
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  conninfo) echo "host=$(realpath -m "$2") port=5432 user=postgres dbname=postgres" ;;
  *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
