#!/usr/bin/env bash
# Creates a development certificate set in the given folder: a local CA
# (ca_cert.pem) and a server certificate for localhost and 127.0.0.1 signed by it.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Lumora TEF Dev CA" \
  -keyout "$tmp/ca_key.pem" -out ca_cert.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout server_key.pem -out "$tmp/server.csr" 2>/dev/null
cat > "$tmp/ext.cnf" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -in "$tmp/server.csr" -CA ca_cert.pem -CAkey "$tmp/ca_key.pem" -CAcreateserial \
  -days 825 -extfile "$tmp/ext.cnf" -out server_cert.pem 2>/dev/null
rm -f ca_cert.srl
chmod 600 server_key.pem
