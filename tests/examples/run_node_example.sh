#!/usr/bin/env bash
# Runs examples/node-pos.mjs against a service started from a copy of the
# staged install tree (stand-in TEF library with quick polls) and a back
# office of its own, both on ports the system picks, then stops them.
#   run_node_example.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?usage: run_node_example.sh BUILD_DIR}"
tree="$(mktemp -d "${TMPDIR:-/tmp}/lumora-example-XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  LUMORA_BUILD_DIR="$build" LUMORA_BACKOFFICE_STATE_DIR="$tree" bash "$root/scripts/backoffice.sh" stop >/dev/null || true
  rm -rf "$tree"
}
trap cleanup EXIT

cp -a "$build/stage/." "$tree/"
sed -i -e 's/^PollDelayMs=.*/PollDelayMs=20/' -e 's/^PixPolls=.*/PixPolls=2/' "$tree/dll/CliSiTefSim.ini"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
# The back office serves the development certificate, which the
# registrations must trust.
printf '[sitef]\r\nserver_port=%s\r\nprinter=\r\npdv_number=1\r\nsales_api_ca_file=Certificado/ca_cert.pem\r\n' \
  "$port" > "$tree/SvcLumoraSiTef.ini"
CLISITEF_SIM_HOME="$tree" "$tree/SvcLumoraSiTef" > "$tree/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$tree/service.out"; echo "the service ended" >&2; exit 1; }
  sleep 0.05
done

LUMORA_BUILD_DIR="$build" LUMORA_BACKOFFICE_STATE_DIR="$tree" BACKOFFICE_PORT=0 \
  bash "$root/scripts/backoffice.sh" start \
  --cert "$tree/Certificado/server_cert.pem" --key "$tree/Certificado/server_key.pem" >/dev/null
backoffice_port="$(cat "$tree/backoffice.port")"

# The `ws` package pinned for the browser tests (fixture browser_deps).
NODE_PATH="$root/tests/browser/node_modules" \
NODE_EXTRA_CA_CERTS="$tree/Certificado/ca_cert.pem" \
LUMORA_SERVICE_URL="wss://localhost:$port" \
LUMORA_TOKEN_URL="https://localhost:$backoffice_port/token" \
  node "$root/examples/node-pos.mjs" || {
    status=$?
    echo "--- service log"; cat "$tree"/Log/*/LumoraSiTefService*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tail -40 || true
    exit "$status"
  }
