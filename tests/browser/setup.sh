#!/usr/bin/env bash
# Installs the pinned npm packages of the browser tests and of the JS client's
# unit tests and the client matrix (playwright-core, ws, undici, qrcode-generator,
# typescript; package-lock.json) into
# tests/browser/node_modules. Runs as the CTest fixture browser_deps; does
# nothing when the installed packages already match the lock file. No browser
# is downloaded: the tests drive Debian's chromium.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "setup.sh: $tool not found; install Node.js with npm (scripts/packages.txt lists nodejs)." >&2
    exit 1
  fi
done
# Several build folders may run their tests at once: one install at a time.
exec 9>"$here/.setup.lock"
flock 9
stamp="node_modules/.package-lock.stamp"
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  echo "browser test packages are up to date"
  exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
if [ ! -x /usr/bin/chromium ]; then
  echo "note: /usr/bin/chromium is missing; the browser tests will be skipped (apt-get install chromium)."
fi
