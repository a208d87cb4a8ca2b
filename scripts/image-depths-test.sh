#!/usr/bin/env bash
# Builds the image from two clones of this checkout's HEAD, one a folder below /tmp and
# one five folders deep, and checks that where a checkout lies never reaches the image:
# both scripts succeed, both roots hold the same packages, and neither root holds a
# trace of its checkout's path or of the package folder mmdebstrap mounted. Downloads
# packages and needs root, as scripts/image.sh does: run on demand, not in CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "image-depths-test.sh: run as root (scripts/image.sh needs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/image-depths.XXXXXX)
trap 'rm -rf "$work"' EXIT
shallow=$work/kit
deep=$work/a/b/c/d/kit
# Downloads are shared between the two runs; each clone otherwise starts empty.
cache=$top/build/image-cache
mkdir -p "$cache"

fail=0
for checkout in "$shallow" "$deep"; do
  mkdir -p "$(dirname "$checkout")"
  git clone -q "$top" "$checkout"
  mkdir -p "$checkout/build"
  cp -a "$cache" "$checkout/build/image-cache"
  echo "image-depths-test.sh: scripts/image.sh from $checkout"
  if ! bash "$checkout/scripts/image.sh" >"$checkout.log" 2>&1; then
    echo "FAIL: scripts/image.sh from $checkout (log follows)"
    tail -20 "$checkout.log"
    fail=1
    continue
  fi
  cp -a "$checkout/build/image-cache/." "$cache/"
  entries=$checkout.entries
  tar -tf "$checkout/build/image/rootfs.tar" >"$entries"
  # The root's own /tmp and /root stay, /root with only Debian's shell profiles; nothing
  # else below them, nor any folder of the checkout's path or of the mounted package
  # folder, may.
  if leaked=$(grep -E '^\./(tmp|root)/.' "$entries" | grep -vxE '\./root/\.(bashrc|profile)'); then
    echo "FAIL: the root from $checkout holds:"; echo "$leaked" | head -5; fail=1
  fi
  if grep -qE "image-depths|interface-kit-image|/kit/" "$entries"; then
    echo "FAIL: the root from $checkout names its checkout or its package folder"; fail=1
  fi
  for kept in ./tmp/ ./root/ ./usr/bin/interface-serve; do
    grep -qx "$kept" "$entries" || { echo "FAIL: the root from $checkout lacks $kept"; fail=1; }
  done
done

if [ "$fail" -eq 0 ]; then
  if ! cmp -s <(sort "$shallow/build/image/packages.txt") <(sort "$deep/build/image/packages.txt"); then
    echo "FAIL: the two roots hold different packages"
    diff <(sort "$shallow/build/image/packages.txt") <(sort "$deep/build/image/packages.txt") | head
    fail=1
  fi
fi
[ "$fail" -eq 0 ] && echo "image-depths-test.sh: the image is the same from both depths"
exit "$fail"
