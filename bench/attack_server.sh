#!/usr/bin/env bash
# The hostile-peer figures of the server's listeners, measured from outside on the
# real window (bench_server_host, off screen) over 127.0.0.1:
#   - descriptors per idle framed connection (/proc/PID/fd),
#   - connections held at a soft descriptor limit of 1024, and whether the
#     listener still answers afterwards,
#   - peak RSS (VmHWM) under ten 16 MiB frames and under a 4 MiB frame sent in
#     128 pieces,
#   - RSS held by 20 idle connections that each sent a 1 MiB frame of nested
#     elements, and the peak and the RSS 2 s after ten 16 MiB nested frames at once,
#   - how long a new client waits for its reply while 4096 idle connections are open,
#   - with a rules file of a plain when, a request nested 200,000 deep: whether the
#     host survives, and its peak RSS,
#   - with a quadratic XPath rule, requests of 4,000 and 8,000 nodes and 1 MiB flat:
#     the time to the reply, and whether another client is answered meanwhile,
#   - peak RSS while AMPLIFY_PEERS (default 30) peers each send a 16 MiB frame whose
#     userdata is all ">" and never read: the window's host, and interface-serve with
#     its text and its JSON lines log.
# SECTIONS (default all): a space-separated list of section numbers 1-10 to run.
# Every attack is bounded in count and time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
if [[ -z ${NO_BUILD:-} ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bench_server_host interface-serve -j2 >/dev/null
fi
host_bin="$build/bin/bench_server_host"
serve_bin="$build/bin/interface-serve"
attack="python3 $top/bench/net_attack.py"
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
host_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_host [ulimit -n] [host flags...]: starts a fresh host; sets host_pid, tcp, http, https.
start_host() {
  local limit=$1; shift
  tcp=$(free_port); http=$(free_port); https=$(free_port)
  rm -f "$work/in" "$work/out"; mkfifo "$work/in"
  (ulimit -n "$limit"; exec "$host_bin" "$tcp" "$http" "$https" "$@" <"$work/in" >"$work/out" 2>"$work/err") &
  host_pid=$!
  exec 3>"$work/in"
  for _ in $(seq 100); do grep -q ready "$work/out" 2>/dev/null && return 0; sleep 0.1; done
  echo "host did not start: $(cat "$work/err")" >&2; exit 1
}
stop_host() {
  exec 3>&-
  for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}
# start_serve [interface-serve flags...]: starts interface-serve on a free TCP port;
# sets host_pid and tcp. stop_host ends it with SIGTERM.
start_serve() {
  rm -f "$work/serve.err"; mkdir -p "$work/serve"
  "$serve_bin" --tcp 0 --dir "$work/serve" --log "$work/serve.log" "$@" 2>"$work/serve.err" &
  host_pid=$!
  for _ in $(seq 100); do
    tcp=$(sed -n 's/.*tcp=\([0-9]*\).*/\1/p' "$work/serve.err" 2>/dev/null)
    [[ -n $tcp ]] && return 0
    sleep 0.1
  done
  echo "interface-serve did not start: $(cat "$work/serve.err")" >&2; exit 1
}
fds() { ls "/proc/$host_pid/fd" 2>/dev/null | wc -l; }
sockets() { ls -l "/proc/$host_pid/fd" 2>/dev/null | grep -c 'socket:' || true; }
peak_mb() { awk '/VmHWM/ {printf "%.0f", $2/1024}' "/proc/$host_pid/status"; }
rss_mb() { awk '/VmRSS/ {printf "%.0f", $2/1024}' "/proc/$host_pid/status"; }

# wait_sockets N: waits up to 10 s until the host holds N more sockets than $base.
wait_sockets() {
  for _ in $(seq 100); do (( $(sockets) - base >= $1 )) && return 0; sleep 0.1; done
}

want() { [[ -z ${SECTIONS:-} || " $SECTIONS " == *" $1 "* ]]; }

if want 1; then
echo "== descriptors per idle framed connection (200 connections)"
start_host 20000
before=$(fds); base=$(sockets)
$attack idle "$tcp" 200 20 & attacker=$!
wait_sockets 200
during=$(fds)
kill $attacker 2>/dev/null || true
wait $attacker 2>/dev/null || true
echo "descriptors: $before before, $during with 200 connections: $(( (during - before) / 200 )) per connection"
stop_host
fi

if want 2; then
echo "== connections held at a soft descriptor limit of 1024 (1500 idle connections)"
start_host 1024 --keep-descriptor-limit
base=$(sockets)
$attack idle "$tcp" 1500 30 & attacker=$!
wait_sockets 1500
echo "connections the server holds: $(( $(sockets) - base )) (descriptors in use: $(fds))"
wait $attacker
sleep 1
$attack exchange "$tcp" || true
stop_host
fi

if want 3; then
echo "== peak RSS under ten 16 MiB frames"
start_host 20000
echo "RSS at start: $(rss_mb) MB"
$attack bigframes "$tcp" 10 16
sleep 1
echo "peak RSS: $(peak_mb) MB"
stop_host
fi

if want 4; then
echo "== peak RSS under a 4 MiB frame in 128 pieces"
start_host 20000
$attack pieces "$tcp" 4 128
sleep 1
echo "peak RSS: $(peak_mb) MB"
stop_host
fi

if want 5; then
echo "== RSS held by 20 idle connections after a 1 MiB nested frame each"
start_host 20000
echo "RSS at start: $(rss_mb) MB"
$attack nested "$tcp" 20 1 6 >"$work/nested" & attacker=$!
for _ in $(seq 1200); do grep -q answered "$work/nested" && break; sleep 0.1; done
cat "$work/nested"
# The memory allocators return what is free at their own pace; the held part stays.
sleep 2
echo "RSS while the 20 connections idle: $(rss_mb) MB (peak $(peak_mb) MB)"
wait $attacker
stop_host
fi

if want 6; then
echo "== ten 16 MiB nested frames at once: peak, and RSS 2 s after the last reply"
start_host 20000
echo "RSS at start: $(rss_mb) MB"
$attack nested "$tcp" 10 16 0
sleep 2
echo "peak RSS: $(peak_mb) MB; RSS 2 s after: $(rss_mb) MB"
stop_host
fi

if want 7; then
echo "== a new client at the cap of 4096 idle framed connections"
start_host 20000
base=$(sockets)
$attack idle "$tcp" 4096 40 & attacker=$!
wait_sockets 4096
echo "connections the server holds: $(( $(sockets) - base ))"
$attack exchange "$tcp" || true
kill $attacker 2>/dev/null || true
wait $attacker 2>/dev/null || true
stop_host
fi

# use_rules TEXT: the rules file the next host finds in the user's response folder.
use_rules() {
  mkdir -p "$work/data/interface-kit/responses"
  printf '%s\n' "$1" >"$work/data/interface-kit/responses/rules.xml"
  export XDG_DATA_HOME="$work/data"
}
alive() { kill -0 "$host_pid" 2>/dev/null && echo "host alive" || echo "host gone"; }

if want 8; then
echo "== a request nested 200,000 deep (1.4 MB) under a rule with a plain when"
card_rule='<rule name="declined card" message="Bill" when="/package/parameters/card = '"'C'"'" result="87"/>'
# The second file raises the node bound, so that the walk itself runs (a build
# without request-nodes reads it as a broken file and answers without rules).
for rules in "<rules>$card_rule</rules>" "<rules request-nodes=\"1000000\">$card_rule</rules>"; do
  echo "-- $rules"
  use_rules "$rules"
  start_host 20000
  $attack deepcard "$tcp" 200000 60 || true
  sleep 0.5
  if kill -0 "$host_pid" 2>/dev/null; then
    echo "host alive; peak RSS: $(peak_mb) MB"
    $attack exchange "$tcp" || true
  else
    echo "host gone"
  fi
  stop_host
done
unset XDG_DATA_HOME
fi

if want 9; then
echo "== a rule of quadratic XPath, //*[count(//*) < 0], against large requests"
use_rules '<rules><rule name="never" message="*" when="//*[count(//*) &lt; 0]" result="87"/></rules>'
start_host 20000
for nodes in 4000 8000 262144; do
  $attack flat "$tcp" "$nodes" 60 || true
done
alive
stop_host
unset XDG_DATA_HOME
fi

if want 10; then
# The peak is read once the host's memory has stood still for 5 s (at most 3 min):
# the requests are answered one at a time, and the replies then wait on peers that
# never read.
amplify_peak() {
  local attacker last=0 same=0 rss
  $attack amplify "$tcp" "$peers" 600 >"$work/amplify" & attacker=$!
  for _ in $(seq 60); do grep -q "sent whole" "$work/amplify" && break; sleep 1; done
  for _ in $(seq 180); do
    sleep 1
    rss=$(rss_mb)
    if (( rss == last )); then (( ++same >= 5 )) && break; else same=0; last=$rss; fi
  done
  head -1 "$work/amplify"
  echo "$1: peak RSS $(peak_mb) MB, RSS while the peers hold $(rss_mb) MB"
  kill $attacker 2>/dev/null || true
  wait $attacker 2>/dev/null || true
}
peers=${AMPLIFY_PEERS:-30}
echo "== reply amplification: $peers peers send a 16 MiB frame of \">\" userdata and never read"
start_host 20000
amplify_peak "window host"
stop_host
if [[ -x $serve_bin ]]; then
  for format in text jsonl; do
    start_serve --log-format "$format"
    amplify_peak "interface-serve, $format log"
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
  done
fi
fi
