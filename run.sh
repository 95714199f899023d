#!/usr/bin/env bash
# Installs what is missing, builds, stages the install tree in build/stage/,
# starts the local back office and runs the service in the foreground (with
# the stand-in TEF library) until Ctrl-C.
#
# A second instance beside the first (README, "Running a second instance"):
#   LUMORA_INSTALL_DIR   install tree to run (default build/stage; another
#                        folder is made once as a copy of build/stage)
#   LUMORA_SERVICE_PORT  the service's port, written to that tree's settings
#   BACKOFFICE_PORT      the back office's port (default 8444); its pid, port
#                        and log files go to LUMORA_BACKOFFICE_STATE_DIR
#                        (default: the install tree's parent for another tree)
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
bash scripts/build.sh
stage="${LUMORA_INSTALL_DIR:-$PWD/build/stage}"
stage="${stage%/}"
if [ "$stage" != "$PWD/build/stage" ]; then
  if [ ! -x "$stage/SvcLumoraSiTef" ]; then
    mkdir -p "$stage"
    cp -a "$PWD/build/stage/." "$stage/"
  fi
  export LUMORA_BACKOFFICE_STATE_DIR="${LUMORA_BACKOFFICE_STATE_DIR:-$(dirname "$stage")}"
fi
if [ -n "${LUMORA_SERVICE_PORT:-}" ]; then
  [[ "$LUMORA_SERVICE_PORT" =~ ^[0-9]+$ ]] || { echo "run.sh: LUMORA_SERVICE_PORT must be a number" >&2; exit 2; }
  sed -i '/^server_port=/Id' "$stage/SvcLumoraSiTef.ini"
  sed -i "/^\[sitef\]/Ia server_port=${LUMORA_SERVICE_PORT}" "$stage/SvcLumoraSiTef.ini"
fi
port="$(grep -i '^server_port' "$stage/SvcLumoraSiTef.ini" | cut -d= -f2 | tr -d ' \r')"

# Printing: LUMORA_PRINTER names the CUPS queue (written to the settings);
# otherwise the settings' printer= is used. The queue takes it at start.
if [ -n "${LUMORA_PRINTER:-}" ]; then
  sed -i '/^printer=/Id' "$stage/SvcLumoraSiTef.ini"
  sed -i "/^\[sitef\]/Ia printer=${LUMORA_PRINTER}" "$stage/SvcLumoraSiTef.ini"
fi
printer="$(grep -i '^printer=' "$stage/SvcLumoraSiTef.ini" | head -1 | cut -d= -f2- | tr -d '\r')"
started_cupsd=0
printer_info="none (set printer= in the settings or LUMORA_PRINTER; print requests are refused)"
if [ -n "$printer" ]; then
  if ! lpstat -r 2>/dev/null | grep -q "scheduler is running"; then
    if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/cupsd ]; then
      /usr/sbin/cupsd && started_cupsd=1
    fi
  fi
  if ! lpstat -r 2>/dev/null | grep -q "scheduler is running"; then
    printer_info="$printer (CUPS is not running: start it, e.g. sudo /usr/sbin/cupsd)"
  elif lpstat -p "$printer" >/dev/null 2>&1; then
    printer_info="$printer (CUPS queue found)"
  else
    printer_info="$printer (no such CUPS queue; e.g. sudo lpadmin -p \"$printer\" -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd)"
  fi
fi

# Security settings of the demo: the registrations trust the development CA
# (the back office serves the development certificate), and the installation's
# token key is a file made once, readable by its owner only, that the service
# and the back office both read.
ini="$stage/SvcLumoraSiTef.ini"
key_file="$stage/token.key"
if [ ! -s "$key_file" ]; then
  (umask 077 && openssl rand -hex 32 >"$key_file")
fi
chmod 600 "$key_file"
grep -qi '^sales_api_ca_file=' "$ini" || sed -i "/^\[sitef\]/Ia sales_api_ca_file=Certificado/ca_cert.pem" "$ini"
grep -qi '^token_key_file=' "$ini" || sed -i "/^\[sitef\]/Ia token_key_file=token.key" "$ini"

cleanup() {
  bash scripts/backoffice.sh stop || true
  if [ "$started_cupsd" = 1 ] && [ -f /run/cups/cupsd.pid ]; then kill "$(cat /run/cups/cupsd.pid)" 2>/dev/null || true; fi
}
static=()
[ -d tools/demo-pos ] && static=(--static tools/demo-pos)
# --tef-gateway: the back office also listens where its tokens' ip_address
# points (127.0.0.1, port 4096), so "/diagnosis" finds a TEF gateway there.
bash scripts/backoffice.sh start "${static[@]}" --token-key-file "$key_file" --tef-gateway
trap cleanup EXIT

# The service admits browser pages of the back office's origins, and the
# origin websocket-client makes up from the service's own address (a client
# that names no origin is admitted).
bo_port="${BACKOFFICE_PORT:-8444}"
own="http://localhost:${port:-443},http://127.0.0.1:${port:-443}"
sed -i '/^allowed_origins=/Id' "$stage/SvcLumoraSiTef.ini"
sed -i "/^\[sitef\]/Ia allowed_origins=https://localhost:${bo_port},https://127.0.0.1:${bo_port},${own}" "$stage/SvcLumoraSiTef.ini"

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
Printer:        $printer_info
Token key:      $key_file (token_key_file; the back office reads it too)
Session tokens: build/bin/lumora-token --token-key-file $key_file   (--help for the claims)
Logs:           $stage/Log/
Listening on:   the loopback addresses (listen_address= in the settings opens others);
                browser pages admitted from https://localhost:${bo_port} and https://127.0.0.1:${bo_port}
TEF gateway:    the stand-in library's tokens name 127.0.0.1:4096, where the back office accepts
                connections, so "/diagnosis" answers ready:true
Other languages: docs/connecting.md (examples/ holds a till per language)
Stop with Ctrl-C.

INFO
# Not exec: the trap must stop the back office when the service ends.
"$stage/SvcLumoraSiTef" &
service_pid=$!
trap 'kill -INT $service_pid 2>/dev/null || true' INT TERM
wait $service_pid || true
wait $service_pid 2>/dev/null || true
