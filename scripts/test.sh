#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, tries the Debian
# packages from an unpacked root, then runs the whole suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh" -j "$(nproc)"
(
  export QT_QPA_PLATFORM=offscreen
  cd "$top/build"
  ctest --output-on-failure --timeout 300 -j2
)
bash "$top/scripts/install-test.sh"
bash "$top/scripts/sanitized-test.sh" asan
