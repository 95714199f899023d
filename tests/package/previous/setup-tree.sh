#!/bin/sh
# Prepares an install tree of Lumora TEF Server for its service account:
# the folders the service writes, the settings file from its template (never
# overwritten), a development certificate set when Certificado/ holds none,
# and the owners and modes. postinst runs it on every configure; a
# technician may run it again after copying files into the tree.
#
#   setup-tree.sh FOLDER USER
#
# The folder itself and dll/ belong to root, group USER, mode 1770: the
# service creates its settings and the library's CONFITLS.INI there, and the
# sticky bit keeps it from replacing the files the packages installed (the
# executables, the TEF library). Print files go to Impressao/, the service's
# own folder.
set -eu
tree="${1:?install folder}"
user="${2:?service account}"
share="$tree/share"

mkdir -p "$tree/Log" "$tree/TEF" "$tree/Impressao" "$tree/dll" "$tree/CliSiTef/NaoExcluirControleCliSiTef" "$tree/Certificado"

if [ ! -e "$tree/SvcLumoraSiTef.ini" ]; then
  cp "$share/SvcLumoraSiTef.ini.template" "$tree/SvcLumoraSiTef.ini"
  echo "lumora-tef: settings created from the template: $tree/SvcLumoraSiTef.ini"
fi

if ! ls "$tree"/Certificado/*.pem >/dev/null 2>&1; then
  bash "$share/make-certs.sh" "$tree/Certificado"
  echo "lumora-tef: a development certificate set was made in $tree/Certificado (a local CA and a"
  echo "  certificate for localhost). To use the store's own, replace server_cert.pem, server_key.pem"
  echo "  and ca_cert.pem there (group $user, key mode 0640) and restart LumoraSiTefService."
fi

chown root:"$user" "$tree" "$tree/dll"
chmod 1770 "$tree" "$tree/dll"
chown -R "$user":"$user" "$tree/Log" "$tree/TEF" "$tree/CliSiTef" "$tree/Impressao"
chmod 0750 "$tree/Log" "$tree/TEF" "$tree/CliSiTef" "$tree/Impressao"
chown "$user":"$user" "$tree/SvcLumoraSiTef.ini"
chmod 0640 "$tree/SvcLumoraSiTef.ini"
# Files the service wrote in dll/ before (CONFITLS.INI, the stand-in's log).
for f in "$tree"/dll/*; do
  case "$f" in
    *.INI | *.ini | *.log) [ -f "$f" ] && chown "$user":"$user" "$f" ;;
  esac
done
chown root:"$user" "$tree/Certificado" "$tree"/Certificado/*.pem
chmod 0750 "$tree/Certificado"
chmod 0640 "$tree"/Certificado/*.pem
