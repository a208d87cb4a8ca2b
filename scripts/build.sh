#!/usr/bin/env bash
# Configures and builds the kit. Usage: build.sh [--dir FOLDER] [-DNAME=VALUE...] [build options...]
# FOLDER (default build) is below the checkout; -D options go to the configure step,
# everything else to the build step (e.g. --target support_tests -j2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=build
configure=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) folder=$2; shift 2 ;;
    -D*) configure+=("$1"); shift ;;
    *) break ;;
  esac
done
bash "$top/scripts/deps.sh"
# Let ccache reuse objects from another checkout of the same sources.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
cmake -S "$top" -B "$top/$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$top/$folder" "$@"
