# shellcheck shell=bash
# Shell functions for a throwaway PostgreSQL cluster in a folder of its own,
# reached only through a Unix socket in that folder. Sourced by the
# deployment example and the store benchmark.
#
#   pg_start DIR   makes and starts the cluster; prints its base URL
#                  (append a database name: "${base%/}/NAME?host=...")
#   pg_url DIR DB  the postgresql:// URL of database DB
#   pg_createdb DIR DB
#   pg_stop DIR
#
# PostgreSQL refuses to run as root; as root the cluster runs as "nobody".

pg_bin() {
  local v
  for v in 17 16 15; do
    if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then
      echo "/usr/lib/postgresql/$v/bin"
      return 0
    fi
  done
  echo "PostgreSQL is not installed (scripts/setup installs it)" >&2
  return 1
}

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

pg_start() {
  local dir=$1 bin
  bin=$(pg_bin) || return 1
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$dir"
  pg_as_owner "$bin/initdb" -D "$dir/data" -U tarvex -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    return 1
  }
  # No TCP at all: only the socket in the cluster's own folder.
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 30 \
    -o "-k $dir -c listen_addresses= -c max_connections=200" start >/dev/null || {
    cat "$dir/postgres.log" >&2
    return 1
  }
}

pg_url() { echo "postgresql:///$2?host=$1&user=tarvex"; }

pg_createdb() { "$(pg_bin)/createdb" -h "$1" -U tarvex "$2"; }

pg_stop() {
  local dir=$1
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pg_as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}
