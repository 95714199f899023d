#!/usr/bin/env bash
# Installs the client as an integrator would, from its folder (npm install
# ./clients/js) and from the tarball of npm pack, into a throw-away project;
# runs a program that imports it by name and type-checks a TypeScript
# program against its declarations. Needs no registry: the package has no
# dependencies. TypeScript comes from tests/browser/node_modules (setup.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
client="$(cd "$here/.." && pwd)"
tsc="$here/../../../tests/browser/node_modules/typescript/bin/tsc"
if [ ! -f "$tsc" ]; then
  echo "package-check: TypeScript is not installed: run tests/browser/setup.sh" >&2
  exit 1
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
npmq() { npm --offline --no-audit --no-fund --loglevel=error "$@"; }

(cd "$tmp" && npmq pack "$client" >/dev/null)
tarball="$(ls "$tmp"/lumora-tef-client-*.tgz)"
listed="$(tar -tzf "$tarball" | sort | tr '\n' ' ')"
expected="package/README.md package/lumora-tef.d.ts package/lumora-tef.js package/package.json "
if [ "$listed" != "$expected" ]; then
  echo "package-check: the tarball holds [$listed], expected [$expected]" >&2
  exit 1
fi

for source in "$client" "$tarball"; do
  project="$(mktemp -d "$tmp/consumer.XXXX")"
  printf '{"name":"consumer","version":"0.0.0","private":true,"type":"module"}\n' > "$project/package.json"
  cp "$here/consumer/consumer.mjs" "$here/consumer/consumer.ts" "$project/"
  (cd "$project" && npmq install "$source" >/dev/null)
  echo "package-check: installed from $source"
  (cd "$project" && node consumer.mjs)
  (cd "$project" && node "$tsc" --noEmit --strict --target es2022 --lib es2022,dom \
      --module nodenext --moduleResolution nodenext consumer.ts)
  echo "package-check: consumer.ts type-checks"
done
