#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: a plain
# build, an AddressSanitizer + UndefinedBehaviorSanitizer build, a
# ThreadSanitizer build of the concurrency tests, short libFuzzer runs of the
# fuzz targets (clang), and the Windows DLLs under wine. Every stage runs
# even when an earlier one fails; the exit status and the closing line say
# how it went.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed_stages=()

bash scripts/install-deps.sh --windows || { echo "test.sh: installing packages failed" >&2; exit 1; }

run_build() {  # name, ctest arguments..., -- cmake arguments...
  local name=$1; shift
  local ctest_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "=== $name build ==="
  if ! cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null ||
     ! cmake --build "$root/build/$name" -j "$jobs"; then
    failed_stages+=("$name build")
    return
  fi
  echo "=== $name tests ==="
  (cd "$root/build/$name" && ctest --output-on-failure -j "$jobs" --timeout 300 "${ctest_args[@]}") | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed_stages+=("$name tests")
}

run_build plain --
run_build asan -- -DQEL900_SANITIZE=address,undefined -DQEL900_BUILD_BENCH=OFF
run_build tsan -L concurrency -- -DQEL900_SANITIZE=thread -DQEL900_BUILD_BENCH=OFF
# The libFuzzer targets, with clang, each for a short fixed number of runs (scripts/fuzz.sh runs longer).
CC=clang CXX=clang++ run_build fuzz -- -DQEL900_FUZZ=ON -DQEL900_FUZZ_RUNS=20000
echo "=== Windows DLLs under wine ==="
bash scripts/windows-test.sh | tee -a "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed_stages+=("windows")

# ctest closes each run with "N% tests passed, F tests failed out of T".
read -r passed failed < <(awk '/tests passed, [0-9]+ tests? failed out of/ {
    f += $4; t += $NF } END { print t - f, f }' "$log")
echo
if [ ${#failed_stages[@]} -gt 0 ]; then
  echo "failed stages: ${failed_stages[*]}"
fi
echo "total: ${passed:-0} passed, ${failed:-0} failed"
[ ${#failed_stages[@]} -eq 0 ]
