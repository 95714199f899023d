#!/bin/sh
# Prepares an install tree of Lumora TEF Server for its service account:
# the folders the service writes, the settings file from its template (never
# overwritten), a development certificate set when Certificado/ holds none,
# and the owners and modes. postinst runs it on every configure; a
# technician may run it again after copying files into the tree.
#
#   setup-tree.sh FOLDER USER [PROVISIONED_KEY]
#
# With the settings file, made once, comes the session token key it names
# (token.key): a copy of PROVISIONED_KEY (default /etc/lumora-tef/token.key)
# when the chain put its key there before installing, else a random one. The
# token issuer and the sales API must hold the same key.
#
# The folder itself and dll/ belong to root, group USER, mode 1770: the
# service creates its settings and the library's CONFITLS.INI there, and the
# sticky bit keeps it from replacing the files the packages installed (the
# executables, the TEF library). Print files go to Impressao/, the service's
# own folder.
#
# The service account can therefore put links and other entries in the
# places this script works on. Every step inside the tree goes through
# share/lumora-tree, which follows no link there, refuses (and leaves alone)
# an entry that is not the file or folder expected, and makes new files
# without replacing anything. Exit status 2: the tree is set up, but
# something was refused (said above); any other failure: 1.
set -eu
tree="${1:?install folder}"
user="${2:?service account}"
provisioned="${3:-/etc/lumora-tef/token.key}"
share="$tree/share"
refused=0

# One step of lumora-tree; a refusal is said by the tool and stops nothing.
step() {
  rc=0
  "$share/lumora-tree" "$tree" "$@" || rc=$?
  case "$rc" in
    0) ;;
    2) refused=1 ;;
    *) exit "$rc" ;;
  esac
}
# No entry at all, not even a link.
absent() { [ ! -e "$tree/$1" ] && [ ! -L "$tree/$1" ]; }

step dir . root:"$user" 1770
step dir dll root:"$user" 1770
for d in Log TEF CliSiTef Impressao; do
  step dir "$d" "$user:$user" 0750 --all
done
step dir CliSiTef/NaoExcluirControleCliSiTef "$user:$user" 0750
step dir Journal "$user:$user" 0750
# The metrics file: read by the node exporter, which runs under its own account.
step dir Metrics "$user:$user" 0755
step dir Certificado root:"$user" 0750

if absent SvcLumoraSiTef.ini; then
  # The key first: settings that name a key never exist without it.
  if absent token.key; then
    if [ -f "$provisioned" ]; then
      step new token.key "$user:$user" 0600 < "$provisioned"
      if [ "$rc" = 0 ]; then
        echo "lumora-tef: session token key copied from $provisioned to $tree/token.key"
        bytes="$(tr -d '\r\n' < "$provisioned" | wc -c)"
        if [ "$bytes" -lt 32 ]; then
          echo "lumora-tef: WARNING: the token key has $bytes bytes, fewer than the 32 the service requires:"
          echo "  no session will start until $tree/token.key holds a longer one."
        fi
      fi
    else
      key="$(openssl rand -hex 32)"
      step new token.key "$user:$user" 0600 <<KEY
$key
KEY
      if [ "$rc" = 0 ]; then
        echo "lumora-tef: a random session token key was made: $tree/token.key"
        echo "  The token issuer and the sales API must hold the same key: give it to them over a safe"
        echo "  channel, or put the chain's key in $provisioned before installing the next till."
      fi
    fi
  fi
  step new SvcLumoraSiTef.ini "$user:$user" 0640 < "$share/SvcLumoraSiTef.ini.template"
  if [ "$rc" = 0 ]; then
    echo "lumora-tef: settings created from the template: $tree/SvcLumoraSiTef.ini"
  fi
fi

if ! ls "$tree"/Certificado/*.pem >/dev/null 2>&1; then
  # Made in a folder of root's own, then copied into place.
  certs="$(mktemp -d)"
  trap 'rm -rf "$certs"' EXIT
  bash "$share/make-certs.sh" "$certs" >/dev/null
  for f in ca_cert.pem server_cert.pem server_key.pem; do
    step new "Certificado/$f" root:"$user" 0640 < "$certs/$f"
  done
  rm -rf "$certs"
  echo "lumora-tef: a development certificate set was made in $tree/Certificado (a local CA and a"
  echo "  certificate for localhost). To use the store's own, replace server_cert.pem, server_key.pem"
  echo "  and ca_cert.pem there (group $user, key mode 0640) and restart LumoraSiTefService."
fi

step file SvcLumoraSiTef.ini "$user:$user" 0640
# The service reads a key file only when it alone can.
step file token.key "$user:$user" 0600
# Files the service wrote in dll/ before (CONFITLS.INI, the stand-in's log).
for f in "$tree"/dll/*; do
  name="${f##*/}"
  case "$name" in
    *.INI | *.ini | *.log) step file "dll/$name" "$user:$user" - ;;
  esac
done
for f in "$tree"/Certificado/*.pem; do
  name="${f##*/}"
  [ "$name" = "*.pem" ] || step file "Certificado/$name" root:"$user" 0640
done

if [ "$refused" = 1 ]; then
  echo "lumora-tef: WARNING: entries of $tree were refused (above) and left as they are: the service"
  echo "  account put them there or the tree was changed by hand. Look at them, remove them, and run"
  echo "  sh $share/setup-tree.sh $tree $user again."
  exit 2
fi
exit 0
