# Sourced by the example runners: starts the service from a copy of the
# staged install tree (stand-in TEF library with quick polls, default
# allowed_origins) and a back office of its own that also stands in for the
# TEF gateway its tokens name, all on ports the system picks; stops them and
# removes the tree when the runner exits. Needs $build (the build folder).
# Sets: tree, port (the service), backoffice_port, LUMORA_* for the examples.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tree="$(mktemp -d "${TMPDIR:-/tmp}/lumora-example-XXXXXX")"
service_pid=""
staged_service_cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  LUMORA_BUILD_DIR="$build" LUMORA_BACKOFFICE_STATE_DIR="$tree" bash "$root/scripts/backoffice.sh" stop >/dev/null || true
  rm -rf "$tree"
}
trap staged_service_cleanup EXIT
# The service log's last lines, for a runner whose example failed.
staged_service_log() {
  echo "--- service log"
  cat "$tree"/Log/*/LumoraSiTefService*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tail -40 || true
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

cp -a "$build/stage/." "$tree/"
sed -i -e 's/^PollDelayMs=.*/PollDelayMs=20/' -e 's/^PixPolls=.*/PixPolls=2/' "$tree/dll/CliSiTefSim.ini"
port="$(free_port)"
# The back office serves the development certificate, which the
# registrations must trust.
printf '[sitef]\r\nserver_port=%s\r\nprinter=\r\npdv_number=1\r\nallowed_origins=\r\nsales_api_ca_file=Certificado/ca_cert.pem\r\n' \
  "$port" > "$tree/SvcLumoraSiTef.ini"
CLISITEF_SIM_HOME="$tree" "$tree/SvcLumoraSiTef" > "$tree/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$tree/service.out"; echo "the service ended" >&2; exit 1; }
  sleep 0.05
done

# The tokens name a TEF gateway on a free port, where the back office listens.
mkdir -p "$tree/backoffice-data"
printf '[token]\nip_address=127.0.0.1:%s\n' "$(free_port)" > "$tree/backoffice-data/backoffice.ini"
LUMORA_BUILD_DIR="$build" LUMORA_BACKOFFICE_STATE_DIR="$tree" BACKOFFICE_PORT=0 \
  bash "$root/scripts/backoffice.sh" start --tef-gateway \
  --cert "$tree/Certificado/server_cert.pem" --key "$tree/Certificado/server_key.pem" >/dev/null
backoffice_port="$(cat "$tree/backoffice.port")"

export LUMORA_SERVICE_URL="wss://localhost:$port"
export LUMORA_TOKEN_URL="https://localhost:$backoffice_port/token"
export LUMORA_CA_FILE="$tree/Certificado/ca_cert.pem"
# Pings every 0.2 s, so that a payment of a second or two sees several.
export LUMORA_PING_SECONDS=0.2
