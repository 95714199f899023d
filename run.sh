#!/usr/bin/env bash
# Installs what is missing, builds, stages the install tree in build/stage/
# and runs the service in the foreground until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
bash scripts/build.sh
stage="$PWD/build/stage"
echo "Install tree: $stage"
echo "Service: wss://localhost:$(grep -i '^server_port' "$stage/SvcLumoraSiTef.ini" | cut -d= -f2 | tr -d ' \r')  (trust $stage/Certificado/ca_cert.pem)"
exec "$stage/SvcLumoraSiTef"
