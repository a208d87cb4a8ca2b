#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian and checks that no path is shipped
# by two of them. As root (with dpkg) it then installs all four with dpkg into a
# throw-away root, as apt-get would install them side by side, and removes one to see
# that the others keep their files; otherwise it unpacks them there. Nothing on the
# machine itself changes. The kit then runs from that root as an installed copy would:
# the headless server and sender talk over TCP with a shipped response file, and both
# windows (offscreen) find their shipped files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

rm -f "$build"/interface-kit-*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/interface-kit-*.deb)
[ ${#debs[@]} -eq 4 ] || { echo "expected four packages, got: ${debs[*]}" >&2; exit 1; }
lintian --fail-on error --suppress-tags no-manual-page "${debs[@]}" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || { echo "lintian found errors" >&2; exit 1; }

# Every file and link in exactly one package: dpkg refuses to install a second owner,
# and removing either would delete the other's copy.
shared=$(for deb in "${debs[@]}"; do
           dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort -u
         done | sort | uniq -d)
if [ -n "$shared" ]; then
  echo "paths shipped by more than one package:" >&2
  echo "$shared" >&2
  exit 1
fi
version=$(sed -n 's/^project(InterfaceKit VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    { echo "$deb is not version $version" >&2; exit 1; }
done
for package in client server tools; do
  dpkg-deb -f "$build"/interface-kit-${package}_*.deb Depends | grep -q "interface-kit-data (= $version)" ||
    { echo "interface-kit-$package does not depend on interface-kit-data (= $version)" >&2; exit 1; }
done
# The tools package must not pull in the widgets.
if dpkg-deb -f "$build"/interface-kit-tools_*.deb Depends | grep -q libqt6widgets; then
  echo "interface-kit-tools depends on Qt Widgets" >&2
  exit 1
fi

root=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
install="$root/install"
if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null; then
  # A dpkg database of its own: the libraries the packages need are the machine's, so
  # only their presence there is taken on trust (--force-depends).
  mkdir -p "$install/var/lib/dpkg/info" "$install/var/lib/dpkg/updates"
  touch "$install/var/lib/dpkg/status" "$install/var/lib/dpkg/available"
  # dpkg lists every library it takes on trust; its words are shown only on failure.
  in_root() { dpkg --root="$install" --force-depends --force-script-chrootless "$@" \
                >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; exit 1; }; }
  in_root -i "${debs[@]}"
  for package in client server tools data; do
    dpkg --root="$install" -s "interface-kit-$package" | grep -q '^Status: install ok installed' ||
      { echo "interface-kit-$package did not install" >&2; exit 1; }
  done
  # Removing the tools leaves the response files to the server that uses them too.
  in_root -r interface-kit-tools
  [ -f "$install/usr/share/interface-kit/responses/LockerInfo.Result.xml" ] ||
    { echo "removing interface-kit-tools took the shipped response files" >&2; exit 1; }
  in_root -i "$build"/interface-kit-tools_*.deb
  echo "installed all four packages with dpkg into $install"
else
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$install"; done
  echo "not root: unpacked the four packages into $install"
fi
[ "$("$install/usr/bin/interface-send" --version)" = "interface-send $version" ] ||
  { echo "interface-send --version is not $version" >&2; exit 1; }

export HOME="$root/home" XDG_DATA_HOME="$root/home/data" XDG_CONFIG_HOME="$root/home/config"
export XDG_DATA_DIRS="$install/usr/share"
shipped="$install/usr/share/interface-kit"
mkdir -p "$HOME" "$root/empty"

# The headless server answers from the shipped response files when its own folder has none.
"$install/usr/bin/interface-serve" --tcp 0 --dir "$root/empty" >"$root/serve.log" 2>"$root/ready" &
server=$!
for _ in $(seq 100); do grep -q '^listening' "$root/ready" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening tcp=\([0-9]*\).*/\1/p' "$root/ready")
[ -n "$port" ] || { echo "interface-serve did not start:" >&2; cat "$root/ready" >&2; exit 1; }
"$install/usr/bin/interface-send" --raw "tcp://127.0.0.1:$port" "$shipped/samples/LockerInfo.xml" >"$root/reply"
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
  QT_QPA_PLATFORM=offscreen timeout 3 "$install/usr/bin/$program" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || { echo "$program ended at once (status $status)" >&2; exit 1; }
done
export KIT_INSTALL_ROOT="$install" QT_QPA_PLATFORM=offscreen
"$build/bin/client_window_tests" --gtest_filter='InstalledLayout.*' --gtest_brief=1
"$build/bin/server_window_tests" --gtest_filter='InstalledLayout.*' --gtest_brief=1
echo "installed layout: both windows found their shipped files"
