#!/usr/bin/env bash
# Builds one fuzz target of tests/fuzz with clang's libFuzzer (address and undefined
# behaviour sanitizers on) into build-fuzz/ and runs it for SECONDS. New inputs go to
# build-fuzz/corpus/TARGET; the committed corpus is only read. Findings land in
# build-fuzz/artifacts/TARGET/.
#   scripts/fuzz.sh frame_receiver|envelope|request_handler|settings_files SECONDS
set -euo pipefail
usage="usage: scripts/fuzz.sh frame_receiver|envelope|request_handler|settings_files SECONDS"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
if [ $# -lt 2 ]; then
  echo "$usage" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
target=$1
seconds=$2
[ -d "$top/tests/fuzz/corpus/$target" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }

missing=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$top/scripts/deps.sh"

export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
build="$top/build-fuzz"
# Libraries get the sanitizers and coverage; only the fuzz programs link libFuzzer's main.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKIT_FUZZ=ON -DKIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j2

# libFuzzer cuts every input, the committed ones too, to max_len: the request
# handler's corpus holds a request nested 200,000 deep (1.4 MB).
max_len=4096
[ "$target" = request_handler ] && max_len=$((2 * 1024 * 1024))
work="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$work" "$artifacts"
export UBSAN_OPTIONS=print_stacktrace=1
"$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$work" "$top/tests/fuzz/corpus/$target"
