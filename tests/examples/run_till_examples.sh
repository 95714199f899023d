#!/usr/bin/env bash
# Runs the till examples of docs/connecting.md against a staged service and
# back office (staged_service.sh): every Python till, or the Java or Go one
# compiled first into the build folder. Each must exit 0, which it does only
# when the lane reported ready and the payment ended approved.
#   run_till_examples.sh BUILD_DIR python|java|go
set -euo pipefail
build="${1:?usage: run_till_examples.sh BUILD_DIR python|java|go}"
language="${2:?usage: run_till_examples.sh BUILD_DIR python|java|go}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
examples="$here/../../examples"

# Compiled before the service starts: a compile error is the failure to show.
case "$language" in
  java)
    out="$build/examples/java"
    mkdir -p "$out"
    javac -Xlint:all -Werror -d "$out" "$examples/java/LumoraTill.java"
    ;;
  go)
    out="$build/examples/go"
    mkdir -p "$out"
    # Debian's Go packages live in /usr/share/gocode (GOPATH mode, nothing
    # fetched); the build cache stays in the build folder.
    (cd "$examples/go" && export GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$out/cache" &&
      go vet . && go build -o "$out/lumora-till" .)
    ;;
  python) ;;
  *) echo "run_till_examples.sh: unknown language $language" >&2; exit 2 ;;
esac

. "$here/staged_service.sh"

run() {
  echo "==== $*"
  "$@" || { status=$?; staged_service_log; exit "$status"; }
}
case "$language" in
  python)
    for till in till_websockets till_aiohttp till_websocket_client; do
      run /usr/bin/python3 "$examples/python/$till.py"
    done
    ;;
  java) run java -cp "$build/examples/java" LumoraTill ;;
  go) run "$build/examples/go/lumora-till" ;;
esac
