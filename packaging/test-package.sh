#!/usr/bin/env bash
# The package test: makes both Debian packages from a build tree that is
# already built (CPack installs it, nothing is compiled), checks what they
# hold, unpacks them into a temporary folder with dpkg-deb -x, and runs the
# programs from there: --version, the systemd unit through systemd-analyze,
# and the desktop app headless against the unpacked service, dictating with
# the model from the package.
#
#   packaging/test-package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the packages"
}
app_deb=$(ls "$work"/debs/tarvex_*.deb)
server_deb=$(ls "$work"/debs/tarvex-server_*.deb)

# Dependencies come from the programs' shared libraries, plus what the app
# reads from other packages at run time.
server_depends=$(dpkg-deb -f "$server_deb" Depends)
app_depends=$(dpkg-deb -f "$app_deb" Depends)
for lib in libc6 libsqlite3-0 libpq5 libssl3 libsystemd0 tesseract-ocr-eng; do
  [[ $server_depends == *"$lib"* ]] || fail "tarvex-server does not depend on $lib: $server_depends"
done
for lib in libc6 libcurl4 libpocketsphinx3 pocketsphinx-en-us fonts-dejavu-core; do
  [[ $app_depends == *"$lib"* ]] || fail "tarvex does not depend on $lib: $app_depends"
done
[ "$(dpkg-deb -f "$server_deb" Package)" = tarvex-server ] || fail "wrong package name"
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles | grep -qx /etc/tarvex/tarvex-server.env ||
  fail "the environment file is not a conffile"

root=$work/root
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
for file in usr/share/doc/tarvex/copyright usr/share/doc/tarvex-server/copyright \
  usr/share/doc/tarvex/changelog.gz usr/share/doc/tarvex-server/changelog.gz \
  usr/share/man/man1/tarvex.1.gz usr/share/man/man1/tarvex-server.1.gz usr/share/applications/tarvex.desktop \
  usr/share/tarvex/dictation/technician.lm usr/share/tarvex/dictation/technician.dict \
  usr/lib/systemd/system/tarvex-server.service etc/tarvex/tarvex-server.env; do
  [ -f "$root/$file" ] || fail "$file is not in the packages"
done

# Installed under another prefix, the unit reads its settings there.
cmake --install "$build" --prefix "$work/prefix" --component server >/dev/null
grep -q "^EnvironmentFile=-$work/prefix/etc/tarvex/tarvex-server.env$" \
  "$work/prefix/lib/systemd/system/tarvex-server.service" || fail "the unit of a --prefix install reads /etc/tarvex"

# Debian's own checks: no errors (warnings are printed, not fatal).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$app_deb" "$server_deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian found errors"
  }
  grep -v "^N:\|root privileges" "$work/lintian.log" || true
else
  echo "skipped lintian: it is not installed (scripts/setup installs it)"
fi

# A server needs no display: nothing its dependencies need (leaving out what
# they only recommend, which --no-install-recommends leaves out) draws.
if apt-cache show libc6 >/dev/null 2>&1; then
  needs=$(dpkg-deb -f "$server_deb" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g')
  # shellcheck disable=SC2086
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $needs 2>/dev/null | grep -E '^[a-z0-9]' | sort -u)
  display=$(grep -E '^(libx11-6|libwayland-client0|libgtk-3-0|libgl1)$' <<<"$closure" || true)
  [ -z "$display" ] || fail "tarvex-server needs a display stack: $display"
fi

# The packages' programs as the release preset builds them: hardened as
# Debian builds its own (stack protector, fortified calls, bound at start).
if grep -q '^TARVEX_DEB_BUILDFLAGS:BOOL=ON' "$build/CMakeCache.txt"; then
  for program in "$root/usr/bin/tarvex-server" "$root/usr/bin/tarvex"; do
    dynamic=$(readelf -d "$program")
    symbols=$(readelf -W --dyn-syms "$program")
    grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$program is not bound at start"
    grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
    grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "$program has no fortified calls"
  done
fi

server=$root/usr/bin/tarvex-server
app=$root/usr/bin/tarvex
version=$(dpkg-deb -f "$server_deb" Version)
# The version comes from the repository's tags and commit count (0.1.0+469).
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(\+[0-9]+)?$ ]] || fail "package version $version"
ver=${version//./\\.}
ver=${ver//+/\\+}
"$server" --version | grep -Eq "^tarvex-server $ver \(commit [0-9a-f]{7,}" || fail "tarvex-server --version: $("$server" --version)"
"$app" --version | grep -Eq "^tarvex $ver \(commit [0-9a-f]{7,}" || fail "tarvex --version: $("$app" --version)"

# What the service relies on from its unit: a reload that reaches it, no
# restarts of a setting's fault, the fixed user its files and PostgreSQL
# role belong to, and the calls it makes unprivileged.
unit_file=$root/usr/lib/systemd/system/tarvex-server.service
for line in 'ExecReload=/bin/kill -HUP $MAINPID' 'RestartPreventExitStatus=2' 'User=tarvex' \
  'SystemCallFilter=setpriority setrlimit'; do
  grep -qxF "$line" "$unit_file" || fail "the unit lacks $line"
done
! grep -q '^DynamicUser=yes' "$unit_file" || fail "the unit runs as a dynamic user"

# The unit as the package ships it, pointed at the unpacked program.
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/usr/lib/systemd/system/tarvex-server.service" \
    >"$work/tarvex-server.service"
  systemd-analyze verify "$work/tarvex-server.service" >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify"
  }
  [ ! -s "$work/verify.log" ] || {
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify had something to say"
  }
  exposure=$(systemd-analyze security --offline=true "$work/tarvex-server.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "systemd rates the unit's exposure $exposure (2.0 at most)"
  echo "unit: verify clean, exposure $exposure"
else
  echo "skipped the unit's checks: systemd-analyze is not installed (scripts/setup installs systemd)"
fi

# The browser edition, when the package carries one: the unit serves it.
unit_web=$(sed -n 's/^Environment=TARVEX_SERVER_WEB_ROOT=//p' "$root/usr/lib/systemd/system/tarvex-server.service")
web_args=()
if [ -n "$unit_web" ]; then
  [ -f "$root$unit_web/index.html" ] && [ -f "$root$unit_web/tarvex.wasm" ] ||
    fail "the unit serves $unit_web, which the package does not hold"
  web_args=(--web-root "$root$unit_web")
fi

# The unpacked service with a company, and the unpacked app dictating to it.
db=$work/tarvex.db
key=$("$server" admin add-company "Package Plant" --create --db "$db" 2>/dev/null)
"$server" --plain-http --listen 127.0.0.1:0 --db "$db" "${web_args[@]}" >"$work/server.out" 2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/server.out" && break
  sleep 0.1
done
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || fail "the unpacked service did not start: $(cat "$work/server.log")"
curl -sf "http://127.0.0.1:$port/healthz" >/dev/null || fail "/healthz of the unpacked service"
if [ -n "$unit_web" ]; then
  curl -sf "http://127.0.0.1:$port/app/" | grep -q 'src="tarvex.js"' || fail "the unpacked service does not serve the browser edition"
  echo "browser edition: served from $unit_web"
fi

# Spoken by espeak-ng at the recognizer's rate, with a quiet room's noise
# under it (exact digital silence is not what a microphone hears).
espeak-ng -w "$work/raw.wav" "the motor will not start"
sox -R "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" pad 0.3 1.5
sox -R "$work/speech.wav" "$work/noise.wav" synth whitenoise vol 0.002
sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" "$work/question.wav"
cat >"$work/script.txt" <<'SCRIPT'
timeout 60
press I agree
press Talk
wait-for Tap Send
press Send
wait-for Motor will not start.
quit
SCRIPT
TARVEX_SERVER_URL=http://127.0.0.1:$port TARVEX_APP_KEY=$key \
  "$app" --headless --script "$work/script.txt" --data-dir "$work/app" --speech-input "$work/question.wav" \
  --speech-speed 0 --speech-output "$work/spoken.wav" >"$work/app.out" 2>"$work/app.err" || {
  tail -n 40 "$work/app.out" "$work/app.err" >&2
  fail "the unpacked app's script"
}
grep -q "dictation model: $root/usr/share/tarvex/dictation/technician.lm" "$work/app/tarvex.log" ||
  fail "the app did not dictate with the packaged model: $(grep 'dictation model' "$work/app/tarvex.log")"
grep -q "^YOU: the motor will not start$" "$work/app.out" || fail "the dictation was not heard: $(grep '^{' "$work/app.out" | tail -1)"
grep -q "POST /api/ask 200" "$work/server.log" || fail "the service answered no question"
echo "packages $(basename "$app_deb") and $(basename "$server_deb"): unpacked programs run and answer"
