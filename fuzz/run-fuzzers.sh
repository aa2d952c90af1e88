#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a while, each from its seed corpus, several at
# once, and reports each one's executions and coverage. Fails when any fuzzer found
# something; its input is kept under <build>/findings/.
#   fuzz/run-fuzzers.sh <fuzz build folder> <seconds per fuzzer> <fuzzers at once>
set -euo pipefail
build=$1 seconds=$2 parallel=$3
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-runs"
rm -rf "$work"
mkdir -p "$work" "$build/findings"

run_one() {
  local fuzzer=$1 name
  name=$(basename "$fuzzer" Fuzzer)
  # The fuzzer adds what it learns to a working corpus; the project's seeds stay as they are.
  mkdir -p "$work/$name/corpus"
  cp "$root/fuzz/corpus/$name/"* "$work/$name/corpus/"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$name-" "$work/$name/corpus" >"$work/$name/log" 2>&1; then
    echo ok >"$work/$name/result"
  else
    echo finding >"$work/$name/result"
  fi
}
export -f run_one
export seconds build work root

fuzzers=("$build"/fuzz/*Fuzzer)
echo "Running ${#fuzzers[@]} fuzzers for $seconds s each, $parallel at a time."
printf '%s\n' "${fuzzers[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$1"' _ {}

failed=0
printf '%-20s %12s %8s %8s  %s\n' fuzzer executions coverage features result
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" Fuzzer)
  log="$work/$name/log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=$(cat "$work/$name/result")
  printf '%-20s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  if [[ "$result" != ok ]]; then
    failed=1
    echo "  $name found a fault; its log is $log:"
    grep -m 20 -E 'ERROR|SUMMARY|Property broken|terminate|==[0-9]+==' "$log" | sed 's/^/    /' || true
  fi
done
[[ $failed -eq 0 ]] || { echo "A fuzzer found a fault (see above); its input is in $build/findings/."; exit 1; }
