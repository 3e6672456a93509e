#!/usr/bin/env bash
# Makes the upgrade fixtures of one release: the store as that release's
# tarvex-server leaves it after ordinary use, as an SQLite file (v1.db) and
# as a dump of a PostgreSQL database (v1-postgresql.sql), each with the app
# keys of its two companies ("Acme Plant" and "Beta Works"). Run it once per
# release whose schema changed, with that release's build, and keep what it
# made: later builds must open these and find everything in them.
#
#   server/tests/data/upgrade/make.sh BUILD/server/tarvex-server NAME
set -euo pipefail
server=$(realpath "$1")
name=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../../deploy/common.sh"
work=$(mktemp -d)
chmod 755 "$work"  # the PostgreSQL cluster may run as another user
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  pg_stop "$work/pg"
  rm -rf "$work"
}
trap cleanup EXIT

# What a plant does in its first days: two companies (one keeps history),
# machines, technicians' questions with and without a photo, an agreement,
# a session still open. Prints the two app keys, so the checks can ask
# with them.
populate() {
  local db=$1 acme beta port
  acme=$("$server" admin add-company "Acme Plant" --create --history on --terms-version 2 --db "$db" 2>/dev/null)
  beta=$("$server" admin add-company "Beta Works" --create --warning "Call the shift lead first." --db "$db" 2>/dev/null)
  "$server" admin add-machine "Acme Plant" "Press 4" --db "$db" >/dev/null
  "$server" admin add-machine "Acme Plant" "Conveyor 2" --db "$db" >/dev/null
  "$server" --plain-http --listen 127.0.0.1:0 --db "$db" >"$work/out" 2>"$work/log" &
  pid=$!
  until grep -q listening "$work/out"; do sleep 0.1; done
  port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/out")
  # A photo: JPEG's start, an application segment, its end.
  printf '\xff\xd8\xff\xe1\x00\x0cfixture-01\xff\xd9' >"$work/photo.jpg"
  ask() {
    local key=$1 session=$2
    shift 2
    curl -sf -o /dev/null "http://127.0.0.1:$port/api/ask" -H "X-App-Key: $key" -H "X-Device-Id: device-1-commercial" \
      -H "X-App-Edition: commercial" -H "X-App-Version: 1.0.0" -F "sessionId=$session" "$@"
  }
  local s1=00000000000000000000000000000001 s2=00000000000000000000000000000002
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/agreement" -H "X-App-Key: $acme" -H "X-Device-Id: device-1-commercial" \
    -H "X-App-Edition: commercial" -H "X-App-Version: 1.0.0" -F version=2
  ask "$acme" $s1 -F "text=The motor will not start" -F historyMachineId=1
  ask "$acme" $s1 -F "text=The display shows F0004" -F historyMachineId=1 -F "photo=@$work/photo.jpg;type=image/jpeg"
  ask "$acme" $s2 -F "text=The belt slips" -F historyMachineId=2
  ask "$beta" $s1 -F "text=The pump is loud"
  kill "$pid"
  wait "$pid" || true
  pid=""
  echo "$acme $beta"
}

populate "$work/fixture.db" >"$here/$name.keys"
# The service leaves a fully checkpointed file; a small page size keeps the
# fixture small without touching what the release wrote into it.
sqlite3 "$work/fixture.db" "PRAGMA journal_mode=DELETE; PRAGMA page_size=4096; VACUUM;" >/dev/null
cp "$work/fixture.db" "$here/$name.db"

pg_start "$work/pg"
pg_createdb "$work/pg" fixture
populate "$(pg_url "$work/pg" fixture)" >"$here/$name-postgresql.keys"
"$(pg_bin)/pg_dump" --inserts --no-owner --no-privileges -h "$work/pg" -U tarvex fixture >"$here/$name-postgresql.sql"
echo "made $name.db and $name-postgresql.sql, with the app keys of each in $name.keys and $name-postgresql.keys"
