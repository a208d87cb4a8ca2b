#!/usr/bin/env bash
# The real server program side by side with two anchors, in one run on this machine:
# the windowed `server` (under Xvfb, its listeners started by clicking Start, the log
# pane live) against a bare C thread-per-connection framed server, and nginx answering
# a fixed reply over HTTP and HTTPS. Every peer is on 127.0.0.1; every run is bounded.
# Prints each row's median of ROUNDS rounds, the ratio to its anchor, and the CPU
# time each side spent per request (µs), which swings less than the rates do.
# Last, the cost of reply rules: interface-serve with 100 rules, the last answering
# from a reply file, against the same program without rules.
#   ROUNDS (3), SECONDS per round (3), BUILD_DIR (build/), ONLY=rules: the rules rows alone,
#   ONLY=control: the control port's row alone
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_ROUND:-3}
only=${ONLY:-}

tools="nginx:nginx wrk:wrk Xvfb:xvfb xdotool:xdotool cc:gcc openssl:openssl"
[ -n "$only" ] && tools="cc:gcc"
need=()
for tool in $tools; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(interface-serve bench_server_load)
[ -n "$only" ] || targets+=(server)
cmake --build "$build" --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

cc -O2 -o "$work/load" "$top/bench/anchors/framed_load.c" -lpthread
source "$top/bench/nginx_anchor.sh"
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
"$build/bin/bench_server_load" --print-request >"$work/request.xml"
# CPU ticks (1/100 s) of a process and its children, e.g. nginx's master and worker.
cpu_of() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" 2>/dev/null || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
framed_once() { "$work/load" "$1" "$2" "$seconds" "$work/request.xml" | cut -d' ' -f1; }
wrk_once() {
  wrk -t2 -c"$2" -d"${seconds}s" -s "$work/post.lua" "$1" 2>/dev/null | awk '/Requests\/sec/ {printf "%.0f\n", $2}'
}
# One round of a load on one side: "req/s µs-of-CPU-per-request".
measure() {  # pid command... -> rate cpu
  local pid=$1; shift
  local before after rate
  before=$(cpu_of "$pid"); rate=$("$@"); after=$(cpu_of "$pid")
  echo "$rate $(( rate > 0 ? (after - before) * 10000 / (rate * seconds) : 0 ))"
}
# Rounds alternate between the server and its anchor, so that a machine that gets
# busier or quieter during the run weighs on both alike.
pair() {  # label runner serverPid serverTarget anchorTarget anchorPid connections
  local label=$1 runner=$2 serverPid=$3 serverTarget=$4 anchorTarget=$5 anchorPid=$6 connections=$7
  local out="$work/pair" i
  : >"$out"
  for i in $(seq "$rounds"); do
    echo "s $(measure "$serverPid" "$runner" "$serverTarget" "$connections")" >>"$out"
    echo "a $(measure "$anchorPid" "$runner" "$anchorTarget" "$connections")" >>"$out"
  done
  local sRate aRate sCpu aCpu
  sRate=$(awk '$1 == "s" {print $2}' "$out" | median); aRate=$(awk '$1 == "a" {print $2}' "$out" | median)
  sCpu=$(awk '$1 == "s" {print $3}' "$out" | median); aCpu=$(awk '$1 == "a" {print $3}' "$out" | median)
  printf '%-40s %12s %12s %7s %10s %10s\n' "$label" "$sRate" "$aRate" \
    "$(python3 -c "print(f'{$sRate/$aRate:.2f}' if $aRate else '-')")" "$sCpu" "$aCpu"
}
print_head() {
  echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; median of $rounds rounds of ${seconds} s"
  printf '%-40s %12s %12s %7s %10s %10s\n' "load" "server" "anchor" "ratio" "server µs" "anchor µs"
}
# Starts interface-serve on a folder and sets servePort and servePid once it listens.
# HOME and the XDG folders point into the work folder, so that no rules.xml of the
# machine's user is found.
start_serve() {  # name args...
  local name=$1; shift
  HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$work/home" \
    "$build/bin/interface-serve" --tcp 0 --log /dev/null "$@" >/dev/null 2>"$work/$name.err" &
  servePid=$!
  pids+=("$servePid")
  servePort=""
  for _ in $(seq 100); do
    servePort=$(sed -n 's/^listening tcp=\([0-9]*\).*/\1/p' "$work/$name.err")
    [ -n "$servePort" ] && break
    sleep 0.1
  done
  [ -n "$servePort" ] || { echo "interface-serve ($name) did not start: $(cat "$work/$name.err")" >&2; exit 1; }
}
# 100 Bill rules of a message name and a path equality, on four paths of the request;
# only the last holds, and it answers from a reply file with placeholders.
rules_rows() {
  local folder="$work/rules"
  mkdir -p "$folder" "$work/plain" "$work/home"
  cp "$top/responses/"*.xml "$work/plain/"
  {
    echo "<rules>"
    local i paths=(/package/parameters/pos /package/parameters/user /package/header/version /package/userdata)
    for i in $(seq 99); do
      echo "  <rule name=\"miss $i\" message=\"Bill\" when=\"${paths[i % 4]} = 'x$i'\" result=\"$i\"/>"
    done
    echo "  <rule name=\"answer\" message=\"Bill\" when=\"/package/parameters/pos = '1'\">"
    echo "    <reply file=\"Bill.Rule.xml\"/>"
    echo "  </rule>"
    echo "</rules>"
  } >"$folder/rules.xml"
  cat >"$folder/Bill.Rule.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<package>
  <header>
    <name>Result</name>
    <version>1.0</version>
  </header>
  <parameters>
    <result>0</result>
    <seq>{{seq}}</seq>
    <date>{{now}}</date>
    <user>{{/package/parameters/user}}</user>
    <note0>stored reply text</note0>
    <note1>stored reply text</note1>
    <note2>stored reply text</note2>
    <note3>stored reply text</note3>
  </parameters>
  <userdata>{{/package/userdata}}</userdata>
</package>
XML
  start_serve plain --dir "$work/plain"
  local plainPort=$servePort plainPid=$servePid
  start_serve rules --dir "$work/plain" --rules "$folder/rules.xml"
  local rulesPort=$servePort rulesPid=$servePid
  # The anchor is the same program without rules: the ratio is what the rules cost.
  pair "100 rules, last matches with a reply file, 1 connection (req/s)" framed_once "$rulesPid" \
    "$rulesPort" "$plainPort" "$plainPid" 1
  pair "100 rules, last matches with a reply file, 50 connections (req/s)" framed_once "$rulesPid" \
    "$rulesPort" "$plainPort" "$plainPid" 50
}
# The control port on with its journal full (a first load fills it past its bound)
# against the same program with the port off; then what the journal holds by its
# own count and the process's resident memory.
control_rows() {
  mkdir -p "$work/plain" "$work/home"
  cp "$top/responses/"*.xml "$work/plain/"
  start_serve plain-control --dir "$work/plain"
  local plainPort=$servePort plainPid=$servePid
  start_serve control --dir "$work/plain" --admin 0 --journal-entries 10000 --journal-bytes 8388608
  local controlPort=$servePort controlPid=$servePid
  local adminPort
  adminPort=$(sed -n 's/^listening.* admin=\([0-9]*\).*/\1/p' "$work/control.err")
  "$work/load" "$controlPort" 50 2 "$work/request.xml" >/dev/null
  pair "control port on, journal full, 50 connections (req/s)" framed_once "$controlPid" \
    "$controlPort" "$plainPort" "$plainPid" 50
  python3 - "$adminPort" "$controlPid" <<'PY'
import sys, urllib.request
port, pid = sys.argv[1], sys.argv[2]
metrics = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10).read().decode()
held = {line.split()[0]: line.split()[1] for line in metrics.splitlines()
        if line.startswith(("interface_serve_journal_entries", "interface_serve_journal_bytes",
                            "interface_serve_journal_dropped_total"))}
rss = next(l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS"))
print(f"journal: {held} (bound 8388608 bytes); server RSS {rss} kB")
PY
}
if [ "$only" = rules ] || [ "$only" = control ]; then
  print_head
  if [ "$only" = rules ]; then rules_rows; else control_rows; fi
  exit 0
fi

cc -O2 -o "$work/raw_server" "$top/bench/anchors/raw_framed_server.c" -lpthread

# The program folder: a copy of the built server with its shipped response files and
# a development certificate; no Bill.Result.xml, so the Bill is composed and logged.
mkdir -p "$work/program" "$work/config/QRT"
cp "$build/server/server" "$build/server/"*.xml "$work/program/"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout "$work/program/server.key" \
  -out "$work/program/server.cer" -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
tcpPort=$(free_port); httpPort=$(free_port); httpsPort=$(free_port)
# The server restores its three port fields from the settings store at start.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\QRT\\server\\Form1]\n"Edit1"="%s"\n"Edit18"="%s"\n"Edit22"="%s"\n' \
  "$tcpPort" "$httpPort" "$httpsPort" >"$work/config/QRT/registry.reg"

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
request = open(work + "/request.xml", encoding="utf-8").read()
# The same Bill with 10 MiB of user data: the composed reply carries it back.
big = request.replace("<userdata>", "<userdata>" + "x" * (10 * 1024 * 1024), 1)
open(work + "/big.xml", "w", encoding="utf-8").write(big)
open(work + "/post.lua", "w").write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "text/xml"\n'
                                    'wrk.body = [==[' + request + ']==]\n')
PY

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
# exec: the job's PID is the server's own, whatever other servers run on the machine.
(cd "$work/program" && DISPLAY=$display XDG_CONFIG_HOME="$work/config" exec ./server >/dev/null 2>&1) &
serverPid=$!
pids+=("$serverPid")
window=""
for _ in $(seq 100); do
  window=$(DISPLAY=$display xdotool search --name "^Interface Server$" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the server window did not appear" >&2; exit 1; }
# The three Start buttons, at their designed places (left 200, rows at top 8, 40, 72).
for y in 20 52 84; do
  DISPLAY=$display xdotool mousemove --window "$window" 237 "$y" click 1
  sleep 0.3
done
for port in "$tcpPort" "$httpPort" "$httpsPort"; do
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done

# The composed reply, for the anchors to send back.
python3 - "$tcpPort" "$work" <<'PY'
import socket, sys
port, work = int(sys.argv[1]), sys.argv[2]
request = open(work + "/request.xml", "rb").read()
with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    s.sendall(b"\x02" + request + b"\x03")
    data = b""
    while not data.endswith(b"\x03"):
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
reply = data.split(b"\x02")[-1].rstrip(b"\x03")
open(work + "/reply.xml", "wb").write(reply)
open(work + "/bigreply.xml", "wb").write(reply.replace(b"<userdata>", b"<userdata>" + b"x" * (10 * 1024 * 1024), 1))
PY
[ -s "$work/reply.xml" ] || { echo "the server gave no reply" >&2; exit 1; }

"$work/raw_server" "$work/raw.port" "$work/reply.xml" &
pids+=($!)
rawPid=$!
"$work/raw_server" "$work/rawbig.port" "$work/bigreply.xml" &
pids+=($!)
for f in raw.port rawbig.port; do for _ in $(seq 50); do [ -s "$work/$f" ] && break; sleep 0.1; done; done
rawPort=$(cat "$work/raw.port"); rawBigPort=$(cat "$work/rawbig.port")

nginxHttp=$(free_port); nginxHttps=$(free_port)
write_nginx_conf "$work/nginx" "$work/reply.xml" "$nginxHttp" "$nginxHttps" \
  "$work/program/server.cer" "$work/program/server.key"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
nginxPid=$!
sleep 0.5

big() {  # port -> median ms
  for _ in $(seq "$rounds"); do "$work/load" "$1" 1 0 "$work/big.xml"; done | median
}

print_head
pair "framed TCP, 1 connection (req/s)" framed_once "$serverPid" "$tcpPort" "$rawPort" "$rawPid" 1
pair "framed TCP, 50 connections (req/s)" framed_once "$serverPid" "$tcpPort" "$rawPort" "$rawPid" 50
pair "framed TCP, 500 connections (req/s)" framed_once "$serverPid" "$tcpPort" "$rawPort" "$rawPid" 500
pair "HTTP POST, 50 connections (req/s)" wrk_once "$serverPid" "http://127.0.0.1:$httpPort/" \
  "http://127.0.0.1:$nginxHttp/" "$nginxPid" 50
pair "HTTPS POST, 50 connections (req/s)" wrk_once "$serverPid" "https://127.0.0.1:$httpsPort/" \
  "https://127.0.0.1:$nginxHttps/" "$nginxPid" 50
serverBig=$(big "$tcpPort"); rawBig=$(big "$rawBigPort")
printf '%-40s %12s %12s %7s\n' "10 MiB request + 10 MiB reply (ms)" "$serverBig" "$rawBig" \
  "$(python3 -c "print(f'{$serverBig/$rawBig:.1f}x' if $rawBig else '-')")"
rules_rows
control_rows
if [ -n "$serverPid" ]; then
  echo "server RSS after the run: $(awk '/VmRSS/ {print $2, $3}' "/proc/$serverPid/status"), peak $(awk '/VmHWM/ {print $2, $3}' "/proc/$serverPid/status")"
fi
