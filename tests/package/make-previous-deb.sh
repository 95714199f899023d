#!/usr/bin/env bash
# The previous release's lumora-tef package, for the upgrade test: the
# current package's files with the previous release's maintainer scripts,
# settings template and tree set-up script (kept in previous/, as released),
# so that the test needs neither the old sources nor a second build. Its
# version is the current one with "~previous", which dpkg orders before it.
#   make-previous-deb.sh CURRENT_DEB OUT_DEB
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$1" "$work/pkg"
install -m 0755 "$here/previous/postinst" "$here/previous/postrm" "$here/previous/prerm" "$work/pkg/DEBIAN/"
install -m 0644 "$here/previous/SvcLumoraSiTef.ini.template" "$work/pkg/opt/lumora-tef/share/"
install -m 0755 "$here/previous/setup-tree.sh" "$work/pkg/opt/lumora-tef/share/"
sed -i 's/^Version: \(.*\)$/Version: \1~previous/' "$work/pkg/DEBIAN/control"
(cd "$work/pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  > "$work/pkg/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zgzip -z1 --build "$work/pkg" "$2" >/dev/null
