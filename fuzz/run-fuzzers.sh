#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for a bounded time, at most
# FUZZ_PARALLEL at once, each from its seed corpus in fuzz/corpus/<name>.
# New inputs go to <build>/corpus/<name>, crashes to <build>/crashes/; the
# exit status is nonzero when any fuzzer found one.
# usage: run-fuzzers.sh BUILD_DIR SECONDS [NAME...]
set -uo pipefail
build=$1
seconds=$2
shift 2
parallel=${FUZZ_PARALLEL:-3}
here=$(cd "$(dirname "$0")" && pwd)

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/*_fuzz.cc; do names+=("$(basename "$f" _fuzz.cc)"); done
fi

mkdir -p "$build/crashes" "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 work="$build/corpus/$1"
  mkdir -p "$work"
  # -timeout: an input that takes this long counts as a hang.
  "$build/bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/${name}-" \
    "$work" "$here/corpus/$name" >"$build/logs/$name.log" 2>&1
  local status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$')
  echo "fuzz $name: status $status, ${runs:-?} runs in ${seconds}s (log $build/logs/$name.log)"
  return $status
}

failed=0
pids=()
for name in "${names[@]}"; do
  if [ ! -x "$build/bin/${name}_fuzz" ]; then
    echo "fuzz $name: not built" >&2
    failed=1
    continue
  fi
  run_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
