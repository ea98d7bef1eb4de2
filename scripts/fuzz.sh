#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (in build/fuzz) and runs each of them for
# longer than the test command does. New inputs that widen coverage go to
# build/fuzz/tests/fuzz/corpus/<target>; the seeds in tests/fuzz/corpus are only read. A crash
# leaves its input as build/fuzz/fuzz-artifacts/<target>/crash-*.
#
#   scripts/fuzz.sh [--runs N] [--seconds S] [target...]
#
# Defaults: 2000000 runs of every target (scpi_core rpc_server rpc_client resource_name
# reply_parsing hislip_header mdns_response formatted_scan), no time limit. With --seconds, each target stops after S seconds or N runs,
# whichever comes first. The exit status is 1 if any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=2000000
seconds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(scpi_core rpc_server rpc_client resource_name reply_parsing hislip_header mdns_response formatted_scan)

build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQEL900_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}" >/dev/null ||
  { echo "fuzz.sh: build failed" >&2; exit 1; }

failed=()
for t in "${targets[@]}"; do
  corpus=$build/tests/fuzz/corpus/$t
  artifacts=$build/fuzz-artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  limit=()
  what="$runs runs"
  if [ "$seconds" != 0 ]; then
    limit=(-max_total_time="$seconds")
    what="$what, at most $seconds s"
  fi
  echo "=== $t: $what ==="
  "$build/tests/fuzz/fuzz_$t" -runs="$runs" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$root/tests/fuzz/corpus/$t" 2>&1 |
    tee "$build/fuzz-$t.log" | grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done|ERROR|SUMMARY'
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs under $build/fuzz-artifacts)"
  exit 1
fi
echo "fuzz.sh: no findings"
