#!/usr/bin/env bash
# Runs examples/node-pos.mjs against a staged service and back office
# (staged_service.sh).
#   run_node_example.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_node_example.sh BUILD_DIR}"
. "$(dirname "${BASH_SOURCE[0]}")/staged_service.sh"

# The `ws` package pinned for the browser tests (fixture browser_deps).
NODE_PATH="$root/tests/browser/node_modules" NODE_EXTRA_CA_CERTS="$LUMORA_CA_FILE" \
  node "$root/examples/node-pos.mjs" || { status=$?; staged_service_log; exit "$status"; }
