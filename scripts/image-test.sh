#!/usr/bin/env bash
# Proves that the root file system of build/interface-serve-image.tar is complete: unpacks
# it and runs its interface-serve as a container would (image's entrypoint and user, PID 1
# of a PID namespace of its own, read-only root) but under chroot, since containers
# cannot be started on these machines. --dir is the Kubernetes ConfigMap's files, read-only,
# and the arguments are the Deployment's with free ports. The host's interface-send holds
# a conversation over TCP and HTTP; then the replies, the JSON log, SIGTERM and the exit
# code are checked. Builds the image first when there is none (downloads packages: run on
# demand, not in CI). Needs root (unshare, mount, chroot).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
archive=$build/interface-serve-image.tar
work=$build/image-test
python=/usr/bin/python3
# shellcheck source=../packaging/container/image.conf
. "$top/packaging/container/image.conf"

[ "$(id -u)" -eq 0 ] || { echo "image-test.sh: run as root (unshare, mount, chroot)" >&2; exit 1; }
[ -f "$archive" ] || bash "$top/scripts/image.sh"
bash "$top/scripts/build.sh" --target interface-send -j2
send=$build/bin/interface-send

serve=""
cleanup() {
  if [ -n "$serve" ] && kill -0 "$serve" 2>/dev/null; then kill -KILL "$serve"; fi
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work/oci" "$work/files"
tar -xf "$archive" -C "$work/oci"
reference=$($python -c 'import json,sys; print(json.load(open(sys.argv[1]))["manifests"][0]["annotations"]["org.opencontainers.image.ref.name"])' "$work/oci/index.json")
case "$reference" in
  "$IMAGE_NAME":*) ;;
  *) echo "image-test.sh: the archive holds $reference, not $IMAGE_NAME" >&2; exit 1 ;;
esac
umoci unpack --image "$work/oci:$reference" "$work/bundle" >/dev/null
root=$work/bundle/rootfs

# The Deployment's arguments, its ports made 0 (free ports); its ConfigMap as files.
readarray -t launch < <($python - "$work/bundle/config.json" "$top/packaging/kubernetes" "$work/files" <<'EOF'
import json, pathlib, sys
import yaml
config = json.load(open(sys.argv[1]))["process"]
manifests = pathlib.Path(sys.argv[2])
documents = [d for p in sorted(manifests.glob("*.yaml")) for d in yaml.safe_load_all(p.read_text())]
deployment = next(d for d in documents if d and d.get("kind") == "Deployment")
config_map = next(d for d in documents if d and d.get("kind") == "ConfigMap")
for name, text in config_map["data"].items():
    pathlib.Path(sys.argv[3], name).write_text(text, encoding="utf-8")
# The key of the desired state is the one that holds the pod template.
desired = next(k for k, v in deployment.items() if isinstance(v, dict) and "template" in v)
container = deployment[desired]["template"][desired]["containers"][0]
entrypoint = config["args"][:1]  # the image's ENTRYPOINT; CMD follows it
arguments = [str(a) for a in container["args"]]
for index, argument in enumerate(arguments[:-1]):
    if argument in ("--tcp", "--http", "--https"):
        arguments[index + 1] = "0"
print("{}:{}".format(config["user"]["uid"], config["user"]["gid"]))
print(config["cwd"])
print(container["volumeMounts"][0]["mountPath"])
pathlib.Path(sys.argv[3]).parent.joinpath("env").write_text("".join(e + "\n" for e in config["env"]))
for item in entrypoint + arguments:
    print(item)
EOF
)
user=${launch[0]}
cwd=${launch[1]}
mounted=${launch[2]}
command=("${launch[@]:3}")
program=$(PATH=$root/usr/bin:$root/bin command -v "${command[0]}")
program=${program#"$root"}
readarray -t environment < "$work/env"
chmod -R a+rX "$work/files"
echo "image: $reference"
echo "run: chroot --userspec=$user $root $program ${command[*]:1}"

# Inside a mount and PID namespace: the ConfigMap's files read-only at --dir, /proc and
# the few devices a container has, then the root read-only; interface-serve is PID 1.
: > "$work/serve.err"
unshare --mount --pid --fork --propagation private -- /bin/sh -c '
  root=$1 files=$2 mounted=$3 user=$4 cwd=$5; shift 5
  mount --bind "$files" "$root$mounted" && mount -o remount,bind,ro "$root$mounted"
  mount -t proc proc "$root/proc"
  for device in null zero random urandom; do
    : > "$root/dev/$device" && mount --bind "/dev/$device" "$root/dev/$device"
  done
  mount --rbind "$root" "$root" && mount -o remount,bind,ro "$root"
  cd "$root$cwd" && exec chroot --userspec="$user" "$root" /usr/bin/env -i "$@"
' image-test "$root" "$work/files" "$mounted" "$user" "$cwd" \
  "${environment[@]}" "$program" "${command[@]:1}" \
  > "$work/serve.jsonl" 2> "$work/serve.err" &
serve=$!
for _ in $(seq 100); do grep -q '^listening' "$work/serve.err" && break; sleep 0.1; done
if ! grep -q '^listening' "$work/serve.err"; then
  echo "image-test.sh: interface-serve did not start:" >&2; cat "$work/serve.err" >&2; exit 1
fi
cat "$work/serve.err"
tcp=$(sed -n 's/^listening.*tcp=\([0-9]*\).*/\1/p' "$work/serve.err")
http=$(sed -n 's/^listening.*http=\([0-9]*\).*/\1/p' "$work/serve.err")
read -r inner _ < "/proc/$serve/task/$serve/children" || true  # no line end
namespace_pid=$(awk '/^NSpid:/{print $NF}' "/proc/$inner/status")
uid=$(awk '/^Uid:/{print $2}' "/proc/$inner/status")
echo "interface-serve: PID $namespace_pid in its namespace, user $uid"
if [ "$namespace_pid" != 1 ] || [ "$uid" != "${user%%:*}" ]; then
  echo "image-test.sh: interface-serve is not PID 1 or not the image's user" >&2; exit 1
fi

samples=$top/samples
card=$(sed -n 's/^Edit17=//p' "$work/files/values.ini")
failed=0
check() {
  local what=$1; shift
  if "$send" --timeout 10000 "$@" > "$work/reply.txt" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"; cat "$work/reply.txt"; failed=1
  fi
}
check "TCP Bill composed, result 0" --expect-result 0 "tcp://127.0.0.1:$tcp" "$samples/Bill.xml"
check "TCP GetCard: the card of the ConfigMap's values.ini" --expect-result 0 \
  --expect "/package/parameters/card=$card" "tcp://127.0.0.1:$tcp" "$samples/GetCard.xml"
check "TCP LockerInfo: the ConfigMap's response file" \
  --expect /package/parameters/locker/number=42 "tcp://127.0.0.1:$tcp" "$samples/LockerInfo.xml"
check "TCP CardInfo02: the image's shipped response file" \
  --expect /package/parameters/state=active "tcp://127.0.0.1:$tcp" "$samples/CardInfo02.xml"
check "HTTP Bill and Occupation, result 0" --expect-result 0 \
  "http://127.0.0.1:$http/" "$samples/Bill.xml" "$samples/Occupation.xml"

# A card payment waits "Duration:" (3 s by values.ini); SIGTERM must end that wait too.
connects=$(grep -c '"event":"connect"' "$work/serve.jsonl" || true)
"$send" --timeout 10000 "tcp://127.0.0.1:$tcp" "$samples/ExternalPaymentEFTPOS.xml" \
  > "$work/payment.txt" 2>&1 &
payment=$!
for _ in $(seq 50); do
  [ "$(grep -c '"event":"connect"' "$work/serve.jsonl" || true)" -gt "$connects" ] && break
  sleep 0.1
done
sleep 0.5
echo "payment: waiting on its connection"
started=$(date +%s%N)
kill -TERM "$inner"
status=0
wait "$serve" || status=$?
serve=""
stopped=$(( ($(date +%s%N) - started) / 1000000 ))
wait "$payment" || true
echo "SIGTERM: exit code $status after $stopped ms"
[ "$status" -eq 0 ] || failed=1
[ "$stopped" -le 2000 ] || { echo "FAILED: stopping took over 2 s"; failed=1; }

# Every log line is one JSON object; each request above is one exchange with result 0.
$python - "$work/serve.jsonl" <<'EOF' || failed=1
import collections, json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
# The payment that SIGTERM cut short is not part of the conversation.
exchanges = [e for e in events
             if e.get("event") == "exchange" and e.get("message_name") != "ExternalPaymentEFTPOS"]
seen = collections.Counter((e["listener"], e["message_name"]) for e in exchanges)
expected = collections.Counter({("tcp", "Bill"): 1, ("tcp", "GetCard"): 1, ("tcp", "LockerInfo"): 1,
                                ("tcp", "CardInfo02"): 1, ("http", "Bill"): 1, ("http", "Occupation"): 1})
print("log: {} JSON lines, events {}".format(
    len(events), dict(collections.Counter(e.get("event") for e in events))))
results = {e["message_name"]: e.get("result") for e in exchanges}
print("log: exchanges {}".format(dict(sorted(results.items()))))
if seen != expected or any(e.get("result") != 0 for e in exchanges):
    print("FAILED: the log's exchanges are {}".format(dict(seen)))
    sys.exit(1)
EOF

if [ "$failed" -ne 0 ]; then echo "image-test.sh: FAILED"; exit 1; fi
echo "image-test.sh: the image's root runs interface-serve as its container would"
