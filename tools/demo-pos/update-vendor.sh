#!/usr/bin/env bash
# Copies the QR code library (npm "qrcode-generator", version pinned in
# tests/browser/package-lock.json) into vendor/ as the ES module the page
# imports. The copy is committed, so the page never needs npm or a CDN at run
# time; run this only to change the library's version.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deps="$here/../../tests/browser"
(cd "$deps" && npm ci --no-audit --no-fund >/dev/null)
src="$deps/node_modules/qrcode-generator"
version="$(node -p "require('$src/package.json').version")"
{
  echo "// qrcode-generator $version (MIT licence, see the header below), copied by update-vendor.sh."
  cat "$src/dist/qrcode.mjs"
} > "$here/vendor/qrcode.mjs"
echo "vendor/qrcode.mjs <- qrcode-generator $version"
