#!/usr/bin/env bash
# Creates a self-signed development certificate and key for 127.0.0.1 and localhost
# beside the server, when none is there, and lets the client trust it.
set -euo pipefail
build=${1:?usage: dev-cert.sh BUILD_DIR}
cer="$build/server/server.cer"
key="$build/server/server.key"
mkdir -p "$build/server" "$build/client"
if [ ! -s "$cer" ] || [ ! -s "$key" ]; then
  ( umask 077
    openssl req -x509 -newkey rsa:2048 -sha256 -days 825 -nodes \
      -keyout "$key" -out "$cer" -subj "/CN=localhost" \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
      -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null )
  chmod 644 "$cer"
  echo "Created a development certificate: $cer"
fi
# The client trusts the system's roots and every certificate in trusted.pem beside it.
cp "$cer" "$build/client/trusted.pem"
