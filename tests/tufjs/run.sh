#!/usr/bin/env bash
# The independent check of signed releases: tuf-js (pinned in package.json and
# package-lock.json beside this script) reads what ksrelease publishes, and
# ksrelease verify reads what tuf-js's own models sign.
#
#   run.sh SOURCE_FOLDER_OF_THIS_SCRIPT BUILD_FOLDER KSRELEASE
#
# The packages are installed into BUILD_FOLDER/tufjs, never beside the sources.
set -euo pipefail
here=$1 build=$2 ksrelease=$3
node_dir=$build/tufjs
mkdir -p "$node_dir"
cp "$here/package.json" "$here/package-lock.json" "$here/client.mjs" "$here/write-release.mjs" "$node_dir/"
if ! cmp -s "$here/package-lock.json" "$node_dir/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$here/package-lock.json" "$node_dir/node_modules/.package-lock.json.installed"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tufjs-interop.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

master=$work/master keys=$work/keys
mkdir -p "$master/Sub/Deeper"
printf 'client program\n' >"$master/VaroRurazadivo.exe"
chmod 755 "$master/VaroRurazadivo.exe"
head -c 300000 /dev/urandom >"$master/Sub/Lib.dll"
printf '[server]\n' >"$master/Sub/Deeper/Orv2Clnt.ini"
: >"$master/empty.txt"

step() { echo "--- $*"; }
step "ksrelease init and publish; tuf-js downloads every target"
"$ksrelease" init --master "$master" --keys "$keys" --root-keys 3 --threshold 2
"$ksrelease" publish --master "$master" --keys "$keys"
node "$node_dir/client.mjs" "$master/.tuf/1.root.json" "$master" "$work/client"

step "after a rotation of root and timestamp keys and a new release, tuf-js walks from 1.root.json"
"$ksrelease" rotate --master "$master" --keys "$keys" --new-keys "$work/keys2" --role root --role timestamp
printf 'client program, release 2\n' >"$master/VaroRurazadivo.exe"
"$ksrelease" publish --master "$master" --keys "$keys" --keys "$work/keys2"
node "$node_dir/client.mjs" "$master/.tuf/1.root.json" "$master" "$work/client"
grep -q '"version": 2' "$work/client/metadata/root.json"

step "a file changed after publishing is refused by tuf-js"
printf 'tampered\n' >"$master/Sub/Deeper/Orv2Clnt.ini"
node "$node_dir/client.mjs" "$master/.tuf/1.root.json" "$master" "$work/client" --refused Sub/Deeper/Orv2Clnt.ini

step "ksrelease verify accepts a release that tuf-js's models signed"
other=$work/other
mkdir -p "$other/Sub"
printf 'one\n' >"$other/one.txt"
printf 'two\n' >"$other/Sub/two.bin"
node "$node_dir/write-release.mjs" "$other"
"$ksrelease" verify --master "$other"
echo "tuf-js interoperation: all checks passed"
