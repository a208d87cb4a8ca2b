#!/usr/bin/env bash
# Installs what is missing, builds the kit and starts both programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Told before the build, not by Qt after it: without a display the windows cannot start.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
run.sh: the windows need a display, and this session has none (DISPLAY and WAYLAND_DISPLAY
are unset). Either run them on a virtual display:
    sudo apt-get install xvfb && xvfb-run -a bash scripts/run.sh
or use the programs without a window (see "Pipelines" in README.md):
    bash scripts/build.sh --target interface-serve interface-send
TEXT
  exit 2
fi
bash "$top/scripts/build.sh" --target client server
bash "$top/scripts/dev-cert.sh" "$top/build"
"$top/build/server/server" &
server=$!
"$top/build/client/client"
wait "$server"
