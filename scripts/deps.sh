#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Quiet, and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  zlib1g-dev libdeflate-dev libisal-dev libpugixml-dev libsqlite3-dev libssl-dev libicu-dev libfmt-dev
  libcurl4-openssl-dev libcpp-httplib-dev libcli11-dev nlohmann-json3-dev libmicrohttpd-dev libsodium-dev sqlite3
  libomniorb4-dev omniidl omniorb openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy rsync clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins libqt6test6 xvfb xauth x11-utils fonts-dejavu-core
)

# The independent TUF client of the tests (tuf-js) runs on Node.js with npm;
# Debian ships npm in a package of its own, other builds of Node.js bring it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
