#!/usr/bin/env bash
# Installs lumora-tef and lumora-tef-sim into a throwaway Debian 12 root
# (debootstrap), then runs the command of the installed unit there as the
# unit's user, with the unit's one capability, and checks that the service
# answers TLS on its port with the certificate postinst made. For a person to
# run as root (network access to the Debian mirror needed; about 300 MB and a
# few minutes); nothing outside the root is changed, and it is removed at the
# end unless KEEP_ROOT=1.
#
#   sudo scripts/try-package.sh [PACKAGES_DIR]    (default build/packages)
#
# MIRROR names the Debian mirror (default http://deb.debian.org/debian),
# ROOT the folder (default a new one under /var/tmp), PORT the port the
# service is set to listen on (default 443, as installed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages="$(realpath "${1:-$here/build/packages}")"
mirror="${MIRROR:-http://deb.debian.org/debian}"
port="${PORT:-443}"
[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing: bash scripts/deps.sh" >&2; exit 1; }
main="$(ls "$packages"/lumora-tef_*.deb)"
sim="$(ls "$packages"/lumora-tef-sim_*.deb)"
root="${ROOT:-$(mktemp -d /var/tmp/lumora-try.XXXXXX)}"
mkdir -p "$root"
chmod 0755 "$root"  # it is / for the service's account
pid=""

cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  mountpoint -q "$root/proc" && umount "$root/proc" || true
  mountpoint -q "$root/dev" && umount "$root/dev" || true
  if [ "${KEEP_ROOT:-0}" = 1 ]; then echo "root kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== debootstrap bookworm into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
fi
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

echo "== apt-get install of both packages (no systemd runs in the root)"
cp "$main" "$sim" "$root/tmp/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$main")" "/tmp/$(basename "$sim")"

unit="$root/lib/systemd/system/LumoraSiTefService.service"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
user="$(sed -n 's/^User=//p' "$unit")"
tree="$(dirname "$exec_start")"
echo "== the unit: ExecStart=$exec_start, User=$user"
getent passwd "$user" >/dev/null 2>&1 || chroot "$root" getent passwd "$user"
ls -la "$root$tree"
sed -i "s/^server_port=.*/server_port=$port/" "$root$tree/SvcLumoraSiTef.ini"

echo "== running $exec_start in the root as $user (ambient CAP_NET_BIND_SERVICE, as the unit grants)"
chroot "$root" /usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups \
  --inh-caps=+net_bind_service --ambient-caps=+net_bind_service -- "$exec_start" &
pid=$!
for _ in $(seq 50); do
  if echo | openssl s_client -connect "127.0.0.1:$port" -CAfile "$root$tree/Certificado/ca_cert.pem" \
       -verify_return_error -servername localhost >/dev/null 2>&1; then
    echo "OK: the installed service answers TLS on port $port with its development certificate"
    kill -TERM "$pid"; wait "$pid" || true; pid=""
    echo "== its log"
    cat "$root$tree"/Log/*/LumoraSiTefService*.log | tr -d '\r' | iconv -f CP1252 -t UTF-8
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
echo "FAIL: the service did not answer on port $port"
exit 1
