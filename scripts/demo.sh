#!/usr/bin/env bash
# The demo: builds a master copy and an older program folder, serves the
# master with appserver on loopback, and starts the stand-in client, which
# finds itself out of date and hands over to "updater.exe /UPDATEMODE". The
# master is published as a signed release (ksrelease) and its root installed
# as the machine's trusted root, so the updater checks the release before it
# installs anything. The updater waits for the client to end, updates the
# folder from the server, and starts the client again. Prints what changed,
# the release check and the run log.
# Everything happens in a throw-away folder; nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh demo
# A new build folder leaves the tests out: their libraries are not installed for the demo.
tests_off=()
[[ -f ${KS_BUILD_DIR:-build}/CMakeCache.txt ]] || tests_off=(-DKS_BUILD_TESTS=OFF)
cmake -S . -B "${KS_BUILD_DIR:-build}" "${tests_off[@]}" >/dev/null
cmake --build "${KS_BUILD_DIR:-build}" -j"$(nproc)" --target updater VaroRurazadivo appserver ksrelease >/dev/null
bin=$PWD/${KS_BUILD_DIR:-build}/bin

demo=$(mktemp -d "${TMPDIR:-/tmp}/updater-demo.XXXXXX")
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT

# A sandbox of its own: settings, logs, locks and temporary files.
export XDG_CONFIG_HOME=$demo/config XDG_DATA_HOME=$demo/data XDG_CACHE_HOME=$demo/cache
export XDG_RUNTIME_DIR=$demo/run TMPDIR=$demo/tmp
# The machine settings, and the trusted root beside them.
export KS_HKLM_PATH=$demo/machine/registry-hklm.db
mkdir -p "$demo/machine"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

master=$demo/master
program=$demo/program
mkdir -p "$master" "$program"

# The master copy: the programs and the client's current libraries.
cp "$bin/updater.exe" "$bin/VaroRurazadivo.exe" "$master/"
printf 'core library, release 2\n' >"$master/Core.bpl"
head -c 300000 /dev/urandom >"$master/Reports.bpl"
printf 'echo cache cleared\r\n' >"$master/KILLCACHE.BAT"

# Published as a signed release, and its first root trusted on this
# "workstation" (the publisher's keys stay in the throw-away folder too).
"$bin/ksrelease" init --master "$master" --keys "$demo/keys" >/dev/null
"$bin/ksrelease" publish --master "$master" --keys "$demo/keys" >/dev/null
"$bin/ksrelease" trust "$master/.tuf/1.root.json" >/dev/null

# The client's program folder, one release behind.
cp "$bin/updater.exe" "$bin/VaroRurazadivo.exe" "$program/"
printf 'core library, release 1\n' >"$program/Core.bpl"
printf 'a library the new release no longer ships\n' >"$program/Legacy.bpl"
printf 'notes of the user, not part of any resource\n' >"$program/notes.txt"

"$bin/appserver" --listen 127.0.0.1:0 --master "$master" >"$demo/appserver.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$demo/appserver.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$demo/appserver.out")
[[ -n "$address" ]] || { echo "appserver did not start:"; cat "$demo/appserver.out"; exit 1; }

cat >"$program/Orv2Clnt.ini" <<INI
[SERVER]
ServerMode=HTTP
[HTTP]
URL=http://$address/
INI

snapshot() {
  (cd "$program" && find . -type f ! -name '*.starts' -printf '%P\n' | sort |
    while read -r f; do printf '%s %s\n' "$(md5sum <"$f" | cut -c1-8)" "$f"; done)
}
snapshot >"$demo/before"

echo "== master copy served by appserver at $address"
echo "== starting the client: VaroRurazadivo.exe /CHECKUPDATE"
"$program/VaroRurazadivo.exe" /CHECKUPDATE

# The updater runs on; it starts the client again when it is done.
for _ in $(seq 600); do
  [[ $(wc -l <"$program/VaroRurazadivo.starts" 2>/dev/null || echo 0) -ge 2 ]] &&
    ! pgrep -f "$program/updater.exe" >/dev/null && break
  sleep 0.1
done
snapshot >"$demo/after"

echo
echo "== what changed in the program folder"
join -j 2 -a 1 -a 2 -e '-' -o 0,1.1,2.1 "$demo/before" "$demo/after" |
  awk '$2 != $3 { state = ($2 == "-") ? "added" : ($3 == "-") ? "removed" : "replaced";
                  printf "  %-9s %s\n", state, $1 }'
echo
echo "== signed release"
log=$XDG_DATA_HOME/ZodeveVirevud/ClientLog/OrvBoot.log
if grep -q 'Подписанный выпуск принят' "$log"; then
  echo "  checked: $(grep -o 'Подписанный выпуск принят.*' "$log" | tail -1 | tr -d '\r')"
  echo "  every installed file matched its signed target (length, SHA-256, mode)"
else
  echo "  NOT checked: the run log has no accepted signed release"
fi
echo
echo "== client starts (VaroRurazadivo.starts)"
sed 's/^/  /' "$program/VaroRurazadivo.starts"
echo
echo "== run log ($XDG_DATA_HOME/ZodeveVirevud/ClientLog/OrvBoot.log)"
sed 's/\r$//; s/^/  /' "$XDG_DATA_HOME/ZodeveVirevud/ClientLog/OrvBoot.log"
