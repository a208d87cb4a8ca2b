#!/usr/bin/env bash
# Lints the control port's OpenAPI document with the pinned @redocly/cli that
# scripts/deps.sh puts in .tools/. Usage: lint_openapi.sh SOURCE
set -euo pipefail
source=$1
redocly=$source/.tools/redocly/node_modules/.bin/redocly
if [ ! -x "$redocly" ]; then
  echo "no $redocly: run bash scripts/deps.sh" >&2
  exit 1
fi
# Offline and quiet: no usage report, no notice of newer versions.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
"$redocly" lint --config "$source/server/net/redocly.yaml" "$source/server/net/openapi.yaml"
