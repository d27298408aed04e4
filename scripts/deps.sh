#!/usr/bin/env bash
# Installs the Debian packages a job needs. Quiet, and quick when everything
# is already there.
#
#   bash scripts/deps.sh [demo|test]     (default: test)
#
# demo: what the programs need to build and run. test: that, and the test
# libraries and the peer programs the tests and the benchmarks' quick runs
# start (a proxy, rsync, nginx, a PostgreSQL server, curl, a virtual X
# server, the fuzzing compiler, the shared-state engine and the load balancer
# of a fleet). A peer that Debian starts as a system service when it is
# installed (tinyproxy, nginx, postgresql, redis-server, haproxy) is kept from
# starting and disabled: the tests and benchmarks start their own, on private
# ports.
set -euo pipefail

job=${1:-test}
build_packages=(
  build-essential cmake pkg-config
  zlib1g-dev libdeflate-dev libisal-dev libpugixml-dev libsqlite3-dev libssl-dev libicu-dev libfmt-dev
  libcurl4-openssl-dev libpq-dev libcpp-httplib-dev libcli11-dev nlohmann-json3-dev libmicrohttpd-dev libsodium-dev
  libzstd-dev libhiredis-dev
  libomniorb4-dev omniidl omniorb openssl
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 postgresql
  tinyproxy rsync clang-format curl gzip nginx-light time iproute2 python3
  clang libclang-rt-14-dev
  libqt6test6 xvfb xauth x11-utils
  redis-server haproxy
)
# Peers that their package would start as a system service: package:service.
service_packages=(tinyproxy:tinyproxy nginx-light:nginx postgresql:postgresql redis-server:redis-server
  haproxy:haproxy)

case "$job" in
  demo) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

# The independent TUF client of the tests (tuf-js) runs on Node.js with npm;
# Debian ships npm in a package of its own, other builds of Node.js bring it.
if [[ "$job" == test ]]; then
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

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

# policy-rc.d answering 101 keeps the maintainer scripts from starting any
# service during this install; one the machine has already stays as it is.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=true
fi
remove_policy() { [[ $own_policy == true ]] && "${sudo_cmd[@]}" rm -f "$policy"; }
trap remove_policy EXIT

"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The packages enable their unit for the next boot all the same: disable it,
# and stop a daemon that runs anyway.
for entry in "${service_packages[@]}"; do
  package=${entry%%:*} service=${entry#*:}
  [[ " ${missing[*]} " == *" $package "* ]] || continue
  if [[ -d /run/systemd/system ]]; then
    "${sudo_cmd[@]}" systemctl disable --now "$service" >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null; then
    "${sudo_cmd[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" service "$service" stop >/dev/null 2>&1 || true
  fi
done
