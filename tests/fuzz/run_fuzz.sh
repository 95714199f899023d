#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a bounded time, starting from its seed corpus and its regression inputs.
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_JOBS      targets run side by side (default 1)
#   FUZZ_TARGETS   names to run (default: all *_fuzz programs)
# New inputs found go to build-fuzz/corpus/<target>/, crashes to
# build-fuzz/crashes/<target>/. Exits non-zero when any target failed; copy
# the crash file to tests/fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-1}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DLUMORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_all

targets="${FUZZ_TARGETS:-}"
if [ -z "$targets" ]; then
  targets="$(cd "$build/tests/fuzz" && ls -1 *_fuzz | sort | xargs)"
fi

run_one() {
  local name="$1"
  local work="$build/corpus/$name" crashes="$build/crashes/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$crashes" "$(dirname "$log")"
  local seeds=()
  for d in "$root/tests/fuzz/corpus/$name" "$root/tests/fuzz/regressions/$name"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  # -timeout: one input may take this long before it counts as a hang.
  if "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
       -artifact_prefix="$crashes/" -print_final_stats=1 "$work" "${seeds[@]}" >"$log" 2>&1; then
    local runs
    runs="$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')"
    printf '%-28s ok   %10s runs  corpus %s\n' "$name" "${runs:-?}" "$(ls "$work" | wc -l)"
  else
    printf '%-28s FAILED (log %s)\n' "$name" "$log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
    return 1
  fi
}
export -f run_one
export build root seconds

failed=0
if [ "$jobs" -gt 1 ]; then
  printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}' || failed=1
else
  for t in $targets; do run_one "$t" || failed=1; done
fi
exit "$failed"
