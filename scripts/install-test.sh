#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, unpacks them into a temporary
# root (nothing on the machine changes) and runs the kit from there as an installed
# copy would run: the headless server and sender talk over TCP with a shipped
# response file, and both windows (offscreen) find their shipped files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

rm -f "$build"/interface-kit-*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/interface-kit-*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected three packages, got: ${debs[*]}" >&2; exit 1; }
lintian --fail-on error --suppress-tags no-manual-page "${debs[@]}" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || { echo "lintian found errors" >&2; exit 1; }

root=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root/install"; done
# The tools package must not pull in the widgets.
if dpkg-deb -f "$build"/interface-kit-tools_*.deb Depends | grep -q libqt6widgets; then
  echo "interface-kit-tools depends on Qt Widgets" >&2
  exit 1
fi

export HOME="$root/home" XDG_DATA_HOME="$root/home/data" XDG_CONFIG_HOME="$root/home/config"
export XDG_DATA_DIRS="$root/install/usr/share"
shipped="$root/install/usr/share/interface-kit"
mkdir -p "$HOME" "$root/empty"

# The headless server answers from the shipped response files when its own folder has none.
"$root/install/usr/bin/interface-serve" --tcp 0 --dir "$root/empty" >"$root/serve.log" 2>"$root/ready" &
server=$!
for _ in $(seq 100); do grep -q '^listening' "$root/ready" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening tcp=\([0-9]*\).*/\1/p' "$root/ready")
[ -n "$port" ] || { echo "interface-serve did not start:" >&2; cat "$root/ready" >&2; exit 1; }
"$root/install/usr/bin/interface-send" --raw "tcp://127.0.0.1:$port" "$shipped/samples/LockerInfo.xml" >"$root/reply"
if ! cmp -s <(sed '1s/^\xEF\xBB\xBF//' "$shipped/responses/LockerInfo.Result.xml") "$root/reply"; then
  # The sender ends what it prints with a line break; compare the text itself.
  if [ "$(sed '1s/^\xEF\xBB\xBF//' "$shipped/responses/LockerInfo.Result.xml")" != "$(cat "$root/reply")" ]; then
    echo "the installed tools did not answer with the shipped response file" >&2
    exit 1
  fi
fi
kill "$server"; wait "$server" || true; server=""
echo "installed interface-serve answered interface-send from the shipped LockerInfo.Result.xml"

# The installed window programs start, and the windows find the shipped samples and
# response files when run from the unpacked bin folder.
for program in interface-client interface-server; do
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 "$root/install/usr/bin/$program" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || { echo "$program ended at once (status $status)" >&2; exit 1; }
done
export KIT_INSTALL_ROOT="$root/install" QT_QPA_PLATFORM=offscreen
"$build/bin/client_window_tests" --gtest_filter='InstalledLayout.*' --gtest_brief=1
"$build/bin/server_window_tests" --gtest_filter='InstalledLayout.*' --gtest_brief=1
echo "installed layout: both windows found their shipped files"
