#!/usr/bin/env bash
# Installs the peer viewers of bench/peer-packages.txt that apt can find and are not installed yet; a
# peer that cannot be installed is reported and left out (bench_shell then says it is missing).
set -uo pipefail
cd "$(dirname "$0")/.."
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' bench/peer-packages.txt | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq
for p in "${missing[@]}"; do
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
        --no-install-recommends "$p" >/dev/null 2>&1 || echo "install_peers: $p is not available" >&2
done
