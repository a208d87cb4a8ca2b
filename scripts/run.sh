#!/usr/bin/env bash
# Installs what is missing, builds the kit and starts both programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh" --target client server
bash "$top/scripts/dev-cert.sh" "$top/build"
"$top/build/server/server" &
server=$!
"$top/build/client/client"
wait "$server"
