# shellcheck shell=bash
# Shell functions shared by the deployment example and the store benchmark:
# a throwaway PostgreSQL cluster in a folder of its own (reached only through
# a Unix socket there), certificates, tarvex-server instances and nginx as
# their load balancer.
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

# A CA (ca.pem; its key is deleted once it has signed) and a certificate for
# 127.0.0.1 and localhost (server.pem, server.key), valid for two days.
make_pki() {
  local pki=$1
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$pki"
  openssl req -x509 "${ec[@]}" -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
    -subj "/CN=Tarvex deploy CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "extendedKeyUsage=serverAuth" >"$pki/server.ext"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 2 -out "$pki/server.pem" -extfile "$pki/server.ext" 2>/dev/null
  rm -f "$pki/ca.key" "$pki/ca.srl" "$pki/server.csr" "$pki/server.ext"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port for a server that cannot be told to pick its own (nginx): below the
# kernel's range for outgoing connections, where no connection can hold it
# as its local end, and free when bound just now. Whatever can listen on
# port 0 and say which port it got (tarvex-server) does that instead.
free_port() {
  perl -MIO::Socket::INET -e '
    my ($low) = split " ", `cat /proc/sys/net/ipv4/ip_local_port_range`;
    for (1 .. 1000) {
      my $port = 10000 + int(rand($low - 10000));
      if (IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port, Proto => "tcp", Listen => 1)) {
        print "$port\n";
        exit 0;
      }
    }
    exit 1;'
}

# shellcheck disable=SC2034  # instance_pid and instance_address are for the caller
# start_instance SERVER DB PKI LOG: starts tarvex-server on a free port in
# the background; sets instance_pid and instance_address (HOST:PORT).
start_instance() {
  local server=$1 db=$2 pki=$3 log=$4 line
  "$server" --listen 127.0.0.1:0 --db "$db" --tls-cert "$pki/server.pem" --tls-key "$pki/server.key" >"$log" 2>&1 &
  instance_pid=$!
  # A sanitizer build on a busy machine may take a while to start.
  for _ in $(seq 300); do
    line=$(grep -m1 -o 'listening on https://[^ ]*' "$log" || true)
    if [ -n "$line" ]; then
      instance_address=${line##*://}
      return 0
    fi
    kill -0 "$instance_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}

# shellcheck disable=SC2034  # balancer_pid is for the caller
# start_balancer WORK PKI PORT ADDRESS...: nginx from deploy/nginx.conf in
# front of the instances at the addresses; sets balancer_pid.
start_balancer() {
  local work=$1 pki=$2 port=$3 user="" upstreams="" address
  shift 3
  for address in "$@"; do upstreams+="    server $address max_fails=2 fail_timeout=10s;\n"; done
  mkdir -p "$work/nginx"
  if [ "$(id -u)" -eq 0 ]; then
    # Its workers run unprivileged, and write uploads into this folder.
    user="user nobody nogroup;"
    chown nobody:nogroup "$work/nginx"
  fi
  sed -e "s|@WORK@|$work|g" -e "s|@PKI@|$pki|g" -e "s|@PORT@|$port|g" -e "s|@USER@|$user|" \
    -e "s|@UPSTREAMS@|${upstreams%\\n}|" deploy/nginx.conf >"$work/nginx.conf"
  nginx -t -q -c "$work/nginx.conf" -p "$work/nginx" -g 'daemon off;' || return 1
  nginx -c "$work/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
  balancer_pid=$!
  for _ in $(seq 100); do
    port_in_use "$port" && return 0
    sleep 0.1
  done
  cat "$work/nginx/error.log" >&2
  return 1
}
