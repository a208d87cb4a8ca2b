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
  python3-yaml python3-jsonschema curl jq
  nodejs npm
)

# The OpenAPI document's lint (tests/control), pinned, in the checkout: nothing global.
redocly_version=1.34.21
redocly_folder="$(cd "$(dirname "$0")/.." && pwd)/.tools/redocly"

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from elsewhere than Debian (nodesource, nvm): either will do.
  case "$p" in nodejs | npm) command -v "${p%js}" >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! grep -qs "\"version\": \"$redocly_version\"" "$redocly_folder/node_modules/@redocly/cli/package.json"; then
  echo "Installing: @redocly/cli $redocly_version into $redocly_folder"
  mkdir -p "$redocly_folder"
  npm install --prefix "$redocly_folder" --no-audit --no-fund --no-save --loglevel=error \
      "@redocly/cli@$redocly_version"
fi
