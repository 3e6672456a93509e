#!/usr/bin/env bash
# The server package as an operator meets it, in a throwaway Debian 12 root
# made with mmdebstrap and booted under systemd (systemd-nspawn -b, systemd
# as PID 1). A unit in the root runs packaging/system-checks.sh at boot and
# powers the root off: the package installed with --no-install-recommends,
# PostgreSQL by the README's steps, the unit started and its sandbox as the
# running service has it (systemd-analyze security at most 2.0), setpriority
# under its filter, systemctl reload of a renewed certificate and of a
# setting while questions are asked, a fatal start error in
# `journalctl -p err` and no restart after exit 2, the backup and restore
# steps, an upgrade, and what a purge leaves.
#
# The container shares this machine's network (the service listens on a
# free loopback port) and needs neither machined nor a system bus here
# (--register=no --keep-unit). The root is about 700 MB from Debian's
# archive, and the test needs root and a package built with scripts/package:
# not part of CI.
#
#   packaging/test-system.sh SERVER_DEB
set -euo pipefail
deb=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/tarvex-system-XXXXXX)
root=$work/root
cleanup() { [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "making a Debian 12 root"
mmdebstrap --quiet --variant=apt --include=systemd,systemd-sysv,dbus,postgresql,ca-certificates,curl,openssl,procps \
  bookworm "$root" http://deb.debian.org/debian >"$work/mmdebstrap.log" 2>&1 || {
  tail -n 20 "$work/mmdebstrap.log" >&2
  fail "mmdebstrap"
}
cp "$deb" "$root/root/tarvex-server.deb"
install -m 755 "$here/system-checks.sh" "$root/root/system-checks.sh"
cp /etc/resolv.conf "$root/etc/resolv.conf"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Its socket only: the root shares this machine's network.
echo "listen_addresses = ''" >>"$(echo "$root"/etc/postgresql/*/main/postgresql.conf)"
cat >"$root/etc/systemd/system/tarvex-checks.service" <<EOF
[Unit]
Description=The operator's steps with the Tarvex server package
After=network-online.target postgresql.service
Wants=network-online.target

[Service]
Type=oneshot
ExecStart=/root/system-checks.sh /root/tarvex-server.deb $port
StandardOutput=append:/root/checks.log
StandardError=inherit
TimeoutStartSec=15min
ExecStopPost=/bin/sh -c 'exec systemctl --no-block poweroff 2>/dev/null'

[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/tarvex-checks.service "$root/etc/systemd/system/multi-user.target.wants/"

step "booting it (systemd-nspawn -b)"
started=$(date +%s)
timeout 20m systemd-nspawn --quiet --register=no --keep-unit --console=pipe -b -D "$root" \
  >"$work/boot.log" 2>&1 || echo "systemd-nspawn ended with status $?"
cat "$root/root/checks.log" 2>/dev/null || true
echo "booted, checked and powered off in $(($(date +%s) - started)) s"
if [ ! -e "$root/root/checks.log" ]; then
  tail -n 30 "$work/boot.log" >&2
  journalctl -D "$root/var/log/journal" --no-pager -n 30 >&2 2>/dev/null || true
  fail "the root did not boot as far as the checks"
fi
[ "$(cat "$root/root/checks.rc")" = 0 ] || fail "the checks in the booted root"
echo "system test passed (a booted Debian 12 root, systemd as PID 1)"
