#!/usr/bin/env bash
# Installs the Debian packages the kit builds with, only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache openssl
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libboost1.81-dev libssl-dev libpugixml-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  xauth sslscan
  dpkg-dev desktop-file-utils appstream lintian
  python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
