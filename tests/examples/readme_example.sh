#!/usr/bin/env bash
# Runs a README example as a user pastes it: the lines between "<!-- example: NAME -->"
# and "<!-- end of example -->", from a folder laid out as the checkout, with the
# programs of this build as build/bin. Usage: readme_example.sh README NAME BIN SOURCE
set -euo pipefail
readme=$1 name=$2 bin=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
for folder in samples responses examples; do ln -s "$source/$folder" "$work/$folder"; done
awk -v start="<!-- example: $name -->" '
  $0 == start { inside = 1; next }
  $0 == "<!-- end of example -->" { inside = 0 }
  inside { sub(/^    /, ""); print }' "$readme" > "$work/example.sh"
if [ ! -s "$work/example.sh" ]; then
  echo "no example \"$name\" in $readme" >&2
  exit 1
fi
cd "$work"
# -e: a line that fails as pasted fails the test, as it would stop a user.
bash -e example.sh
