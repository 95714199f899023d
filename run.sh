#!/usr/bin/env bash
# Installs what is missing, builds, stages the install tree in build/stage/,
# starts the local back office and runs the service in the foreground (with
# the stand-in TEF library) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
bash scripts/build.sh
stage="$PWD/build/stage"
port="$(grep -i '^server_port' "$stage/SvcLumoraSiTef.ini" | cut -d= -f2 | tr -d ' \r')"

static=()
[ -d tools/demo-pos ] && static=(--static tools/demo-pos)
bash scripts/backoffice.sh start "${static[@]}"
trap 'bash scripts/backoffice.sh stop' EXIT

cat <<INFO

Install tree:   $stage
Service:        wss://localhost:${port:-443}
Back office:    https://localhost:${BACKOFFICE_PORT:-8444}/   (sales API, GET /token for session tokens)
Demo page:      https://localhost:${BACKOFFICE_PORT:-8444}/?service=wss://localhost:${port:-443}
Trust the development CA to connect from a browser or a client:
                $stage/Certificado/ca_cert.pem
                (e.g. sudo cp it to /usr/local/share/ca-certificates/lumora-dev.crt && sudo update-ca-certificates,
                 or import it in the browser's certificate settings as an authority)
                Chromium on Linux reads its own store: certutil -d sql:\$HOME/.pki/nssdb -A -t "C,," -n lumora-dev -i <the file>
                (libnss3-tools); more in docs/protocol.md, "Trusting the development CA".
Session tokens: build/bin/lumora-token --help
Logs:           $stage/Log/
Stop with Ctrl-C.

INFO
# Not exec: the trap must stop the back office when the service ends.
"$stage/SvcLumoraSiTef" &
service_pid=$!
trap 'kill -INT $service_pid 2>/dev/null || true' INT TERM
wait $service_pid || true
wait $service_pid 2>/dev/null || true
