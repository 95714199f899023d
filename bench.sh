#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (Release) and runs them against the
# staged service: prints a table (each figure beside its floor, the ratio and
# its goal) and writes build/bench.json.
#   ./bench.sh                full run (a few minutes)
#   ./bench.sh --quick        fewer repetitions, for a check that it works
#   ./bench.sh --only <part>  roundtrip, payments, print, idle, hostile or startup
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
# The Beast reference server needs Boost's headers; only the benchmarks use
# them, so they are not in scripts/packages.txt.
if ! dpkg -s libboost-dev 2>/dev/null | grep -q '^Status: install ok installed'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q </dev/null
  $SUDO apt-get install -y -q --no-install-recommends libboost-dev </dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target lumora_bench beast_echo_server
mkdir -p build
build-bench/bench/lumora_bench --stage build-bench/stage/ --backoffice build-bench/bin/lumora-backoffice \
  --beast build-bench/bench/beast_echo_server --json build/bench.json "$@"
cmake --build build-bench -j2 --target journal_bench && build-bench/bench/journal_bench --dir build/journal-bench.tmp "$@"
echo "Figures written to build/bench.json"
