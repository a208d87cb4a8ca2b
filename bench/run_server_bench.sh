#!/usr/bin/env bash
# Builds the load benchmark of the server's listeners and prints requests/s and
# latency next to a bare framed echo server, at 1 and 50 connections. Where nginx
# and wrk are installed, wrk also drives our HTTP listener and an nginx that answers
# every POST with a fixed text, as an outside reference for HTTP.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_server_load interface-serve >/dev/null
bench="$build/bin/bench_server_load"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# interface-serve with the same stored reply, logging its text lines to a file.
mkdir -p "$work/serve"
"$bench" --print-reply >"$work/serve/Bill.Result.xml"
"$build/bin/interface-serve" --tcp 0 --dir "$work/serve" --log "$work/serve/log.txt" 2>"$work/serve.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening' "$work/serve.err" && break; sleep 0.1; done
KIT_SERVE_TCP_PORT=$(sed -n 's/^listening tcp=\([0-9]*\).*/\1/p' "$work/serve.err")
export KIT_SERVE_TCP_PORT

echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# Three runs of each, the median shown: other work on the machine shows up as noise.
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/load.json" --benchmark_out_format=json >/dev/null 2>"$work/bench.err" ||
  { cat "$work/bench.err" >&2; exit 1; }

python3 - "$work/load.json" <<'PY'
import json, sys
rows = {}
results = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name", "median") == "median"]
for b in results:
    if "/" not in b["name"] or b["name"].startswith("BM_HandleRequestAlone"):
        continue
    name, conns = b["name"].split("/")[0][3:], int(b["name"].split("/")[1])
    rows[(name, conns)] = b
labels = {
    "TcpEchoBaseline": "TCP  bare echo server (baseline)",
    "TcpListener": "TCP  TListener + HandleRequest + log",
    "TcpListenerNoLog": "TCP  TListener + HandleRequest, no log",
    "TcpListenerEchoOnly": "TCP  TListener, echo handler, no log",
    "InterfaceServe": "TCP  interface-serve, text log to a file",
    "HttpListener": "HTTP TListener + HandleRequest + log",
}
print(f"{'target (median of 3 runs of 3 s)':40} {'conns':>5} {'req/s':>10} {'p50 us':>9} {'p99 us':>9}")
for name, label in labels.items():
    for conns in (1, 50):
        b = rows.get((name, conns))
        if b is None:
            print(f"{label:40} {conns:>5}   no result: every run failed")
            continue
        if b.get("error_occurred"):
            print(f"{label:40} {conns:>5}   failed: {b.get('error_message')}")
            continue
        print(f"{label:40} {conns:>5} {b['req_per_s']:>10.0f} {b['p50_us']:>9.0f} {b['p99_us']:>9.0f}")
for b in results:
    if b["name"].startswith("BM_HandleRequestAlone"):
        answer = "response file" if b["name"].split("/")[1].startswith("1") else "composed reply"
        print(f"HandleRequest alone, one thread, {answer}: {b['real_time']:.2f} us per request")
base = rows.get(("TcpEchoBaseline", 50))
for name in ("TcpListener", "TcpListenerNoLog", "TcpListenerEchoOnly", "InterfaceServe"):
    b = rows.get((name, 50))
    if base and b and not b.get("error_occurred"):
        print(f"{labels[name].strip()} at 50 connections: {100 * b['req_per_s'] / base['req_per_s']:.0f}% of the baseline")
PY

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  echo "(nginx or wrk not installed: no HTTP reference run)"
  exit 0
fi

"$bench" --print-request >"$work/request.xml"
python3 - "$work/request.xml" >"$work/post.lua" <<'PY'
import sys
body = open(sys.argv[1], encoding="utf-8").read()
print('wrk.method = "POST"')
print('wrk.headers["Content-Type"] = "text/xml; charset=utf-8"')
print("wrk.body = [==[" + body + "]==]")
PY
source "$top/bench/nginx_anchor.sh"

"$bench" --serve-http >"$work/port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
ours=$(head -1 "$work/port")

nginxPort=$(free_port)
write_nginx_conf "$work/nginx" "$work/request.xml" "$nginxPort"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
sleep 0.5

echo
echo "wrk, 3 s per row, HTTP POST of the same request (keep-alive)"
printf '%-40s %5s %10s %9s %9s\n' target conns req/s "p50 us" "p99 us"
to_us() { python3 -c 'import sys,re
v=sys.argv[1]; m=re.match(r"([\d.]+)(us|ms|s)",v); f={"us":1,"ms":1e3,"s":1e6}[m.group(2)]
print(f"{float(m.group(1))*f:.0f}")' "$1"; }
for target in "TListener + HandleRequest + log:$ours" "nginx, fixed reply (reference):$nginxPort"; do
  label=${target%%:*}
  port=${target##*:}
  for conns in 1 50; do
    threads=$(( conns < 2 ? 1 : 2 ))
    wrk -t"$threads" -c"$conns" -d3s --latency -s "$work/post.lua" "http://127.0.0.1:$port/" >"$work/wrk.txt"
    rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk.txt")
    p50=$(awk '$1=="50%" {print $2}' "$work/wrk.txt")
    p99=$(awk '$1=="99%" {print $2}' "$work/wrk.txt")
    printf 'HTTP %-35s %5s %10s %9s %9s\n' "$label" "$conns" "$rps" "$(to_us "$p50")" "$(to_us "$p99")"
  done
done
