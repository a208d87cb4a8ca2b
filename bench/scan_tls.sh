#!/usr/bin/env bash
# Starts the server window off screen with its HTTPS listener on a free port of
# 127.0.0.1 and lets sslscan (Debian package sslscan) list what the listener
# accepts: protocol versions, suites, key exchange groups.
#   bench/scan_tls.sh            build, start, scan, stop
#   bench/scan_tls.sh PORT       scan a listener already running on 127.0.0.1:PORT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
command -v sslscan >/dev/null || { echo "sslscan is missing: scripts/deps.sh installs it" >&2; exit 1; }
scan() { sslscan --no-colour --no-heartbleed --no-check-certificate "127.0.0.1:$1"; }
if [[ $# -ge 1 ]]; then scan "$1"; exit; fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_server_host -j2 >/dev/null
work=$(mktemp -d)
host_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
https=$(free_port)
mkfifo "$work/in"
QT_QPA_PLATFORM=offscreen "$build/bin/bench_server_host" "$(free_port)" "$(free_port)" "$https" \
  <"$work/in" >"$work/out" 2>"$work/err" &
host_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q ready "$work/out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/out" || { echo "host did not start: $(cat "$work/err")" >&2; exit 1; }
scan "$https"
