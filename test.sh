#!/usr/bin/env bash
# Installs what is missing, builds and runs every test with CTest, then the
# hardening stages (docs/operations.md):
#   2. the whole suite again under AddressSanitizer + UBSan (build-asan/)
#   3. the tests labelled tsan (transport, data module, print queue,
#      payments end to end) under ThreadSanitizer (build-tsan/)
#   4. every fuzz target for a bounded time (build-fuzz/, clang + libFuzzer)
# Every stage's failure fails the script. All stages together fit CI's budget
# (docs/performance.md); LUMORA_HARDENING=0 stops after the first one, and
# FUZZ_SECONDS sets the time per fuzz target (default 30).
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"
bash scripts/deps.sh
bash scripts/build.sh
cd build
ctest --output-on-failure -j2 --timeout 600
cd "$root"

[ "${LUMORA_HARDENING:-1}" = "1" ] || exit 0

stage() { printf '\n==== %s (%s, %d s so far)\n' "$1" "$(date +%T)" "$SECONDS"; }

stage "2. AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite (build-asan)"
cmake -S . -B build-asan -DLUMORA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build-asan -j2
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j2 --timeout 900)

stage "3. ThreadSanitizer: the tests labelled tsan (build-tsan)"
cmake -S . -B build-tsan -DLUMORA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build-tsan -j2 --target tsan_programs
(cd build-tsan &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest -L tsan --output-on-failure -j2 --timeout 900)

stage "4. Fuzzing: every target for ${FUZZ_SECONDS:-30} s, two at a time (build-fuzz)"
FUZZ_JOBS="${FUZZ_JOBS:-2}" bash tests/fuzz/run_fuzz.sh

stage "done"
