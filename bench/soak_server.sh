#!/usr/bin/env bash
# Soaks the server window (off screen, bench_server_host) with slow peers on
# 127.0.0.1 for a few minutes, all at once:
#   idle framed connections, a framed upload stalled inside its frame, HTTP headers
#   dribbled a byte a second (slowloris), TCP connections to HTTPS that never
#   handshake.
# Every 10 s it prints the server's descriptors, connections and RSS; at the end
# what each attacker still held, and whether a normal exchange is still answered.
# Bounded: COUNT connections per attacker (default 300), SECONDS long (default 180).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
count=${COUNT:-300}
seconds=${SECONDS_TOTAL:-180}
(( count <= 2000 && seconds <= 900 )) || { echo "COUNT at most 2000, SECONDS_TOTAL at most 900" >&2; exit 1; }
if [[ -z ${NO_BUILD:-} ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bench_server_host -j2 >/dev/null
fi
attack="python3 $top/bench/net_attack.py"
work=$(mktemp -d)
host_pid=""
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

tcp=$(free_port); http=$(free_port); https=$(free_port)
mkfifo "$work/in"
QT_QPA_PLATFORM=offscreen "$build/bin/bench_server_host" "$tcp" "$http" "$https" \
  <"$work/in" >"$work/out" 2>"$work/err" &
host_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do grep -q ready "$work/out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/out" || { echo "host did not start: $(cat "$work/err")" >&2; exit 1; }

sockets() { ls -l "/proc/$host_pid/fd" | grep -c 'socket:' || true; }
status() {
  awk -v t="$1" -v s="$(sockets)" -v f="$(ls "/proc/$host_pid/fd" | wc -l)" \
    '/VmRSS/ {r=$2} /VmHWM/ {h=$2} /Threads/ {th=$2}
     END {printf "%4d s  descriptors %5d  sockets %5d  threads %5d  RSS %4.0f MB  peak %4.0f MB\n", t, f, s, th, r/1024, h/1024}' \
    "/proc/$host_pid/status"
}

echo "soak: $count connections per attacker for $seconds s against 127.0.0.1 ($tcp tcp, $http http, $https https)"
status 0
$attack idle "$tcp" "$count" "$seconds" >"$work/idle" & pids+=($!)
$attack stall "$tcp" "$count" "$seconds" >"$work/stall" & pids+=($!)
$attack slowloris "$http" "$count" "$seconds" >"$work/slowloris" & pids+=($!)
$attack tlsidle "$https" "$count" "$seconds" >"$work/tlsidle" & pids+=($!)
start=$(date +%s)
while (( $(date +%s) - start < seconds )); do
  sleep 10
  status $(( $(date +%s) - start ))
  $attack exchange "$tcp" >/dev/null || echo "       a normal framed exchange got no answer"
done
wait "${pids[@]}" 2>/dev/null || true
pids=()
cat "$work/idle" "$work/stall" "$work/slowloris" "$work/tlsidle"
$attack exchange "$tcp"
status "$seconds"
