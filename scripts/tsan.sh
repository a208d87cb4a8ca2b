#!/usr/bin/env bash
# Runs the whole suite under ThreadSanitizer in build-tsan. On demand only: not part of test.sh.
set -euo pipefail
exec bash "$(dirname "$0")/sanitized-test.sh" tsan
