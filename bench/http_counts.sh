#!/usr/bin/env bash
# What one HTTP and one HTTPS request cost interface-serve and nginx under wrk at 50
# connections (the load of compare.sh's rows): system calls, context switches and CPU
# time per request. Rates swing with whatever else the machine runs; these counts do not.
# The calls are counted at the kernel's tracepoints (perf stat): strace slows the server
# so much that a read almost never finds its socket empty, and would hide every wait.
# interface-serve composes the Bill's reply and formats its text log, written to
# /dev/null so that the disk is no part of the figures.
#   SECONDS_PER_ROUND (3), BUILD_DIR (build/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
seconds=${SECONDS_PER_ROUND:-3}
for tool in nginx wrk perf openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target interface-serve bench_server_load >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$top/bench/nginx_anchor.sh"

mkdir -p "$work/serve"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout "$work/serve/server.key" \
  -out "$work/serve/server.cer" -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
"$build/bin/bench_server_load" --print-request >"$work/request.xml"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
request = open(work + "/request.xml", encoding="utf-8").read()
open(work + "/post.lua", "w").write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "text/xml"\n'
                                    'wrk.body = [==[' + request + ']==]\n')
PY

"$build/bin/interface-serve" --http 0 --https 0 --dir "$work/serve" --log /dev/null 2>"$work/serve.err" &
servePid=$!
pids+=("$servePid")
for _ in $(seq 100); do grep -q '^listening' "$work/serve.err" && break; sleep 0.1; done
httpPort=$(sed -n 's/.* http=\([0-9]*\).*/\1/p' "$work/serve.err")
httpsPort=$(sed -n 's/.* https=\([0-9]*\).*/\1/p' "$work/serve.err")
[ -n "$httpPort" ] && [ -n "$httpsPort" ] || { cat "$work/serve.err" >&2; exit 1; }

# nginx answers with the reply the server composed.
python3 - "$httpPort" "$work" <<'PY'
import http.client, sys
port, work = int(sys.argv[1]), sys.argv[2]
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
connection.request("POST", "/", open(work + "/request.xml", "rb").read(), {"Content-Type": "text/xml"})
open(work + "/reply.xml", "wb").write(connection.getresponse().read())
PY
nginxHttp=$(free_port); nginxHttps=$(free_port)
write_nginx_conf "$work/nginx" "$work/reply.xml" "$nginxHttp" "$nginxHttps" \
  "$work/serve/server.cer" "$work/serve/server.key"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginxPid=$!
pids+=("$nginxPid")
for _ in $(seq 50); do [ -n "$(pgrep -P "$nginxPid" || true)" ] && break; sleep 0.1; done
sleep 0.3
nginxWorker=$(pgrep -P "$nginxPid" | head -1)

events=raw_syscalls:sys_enter,context-switches
for call in recvmsg sendmsg recvfrom read write writev poll epoll_wait futex; do
  events+=,syscalls:sys_enter_$call
done
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
threads_of() { ls "/proc/$1/task" | wc -l; }
# Waits, at most 20 s, until the process is back to its threads from before any load.
settle() {  # pid threads
  for _ in $(seq 200); do [ "$(threads_of "$1")" -le "$2" ] && return; sleep 0.1; done
  echo "the connections' threads of $1 did not end" >&2
  exit 1
}
# One row: the process serves wrk for a round while perf counts what its threads call;
# threads started during the round (one per connection in our server) are counted too.
row() {  # label pid url
  local label=$1 pid=$2 url=$3 perfPid before after requests idle
  idle=$(threads_of "$pid")
  wrk -t2 -c50 -d1s -s "$work/post.lua" "$url" >/dev/null 2>&1
  settle "$pid" "$idle"
  perf stat -x, -e "$events" -p "$pid" -o "$work/perf.txt" -- sleep 3600 2>/dev/null &
  perfPid=$!
  sleep 0.3
  before=$(cpu_of "$pid")
  wrk -t2 -c50 -d"${seconds}s" -s "$work/post.lua" "$url" >"$work/wrk.txt" 2>&1
  after=$(cpu_of "$pid")
  # A thread's counts join its process's only when it ends, so perf counts until the
  # connections' threads have gone; it stops when its sleep ends (a background job
  # ignores SIGINT).
  settle "$pid" "$idle"
  kill "$(pgrep -P "$perfPid")"
  wait "$perfPid" || true
  requests=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  printf '%-12s %8s %8s %6s' "$label" "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk.txt")" \
    "$requests" "$(( (after - before) * 10000 / requests ))"
  awk -F, -v n="$requests" '
    $3 == "raw_syscalls:sys_enter" { all = $1 / n }
    $3 == "context-switches" { switches = $1 / n }
    $3 ~ /^syscalls:sys_enter_/ && $1 + 0 >= 0.01 * n {
      name = $3; sub(/^syscalls:sys_enter_/, "", name); calls = calls sprintf(" %s %.2f", name, $1 / n)
    }
    END { printf " %7.2f %9.2f  %s\n", all, switches, calls }' "$work/perf.txt"
}

echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; ${seconds} s per row, wrk -t2 -c50"
printf '%-12s %8s %8s %6s %7s %9s  %s\n' "per request" "req/s" requests "CPU µs" calls switches "calls by name"
row "serve HTTP" "$servePid" "http://127.0.0.1:$httpPort/"
row "nginx HTTP" "$nginxWorker" "http://127.0.0.1:$nginxHttp/"
row "serve HTTPS" "$servePid" "https://127.0.0.1:$httpsPort/"
row "nginx HTTPS" "$nginxWorker" "https://127.0.0.1:$nginxHttps/"
