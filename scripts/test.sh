#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: a plain
# build, an AddressSanitizer + UndefinedBehaviorSanitizer build, a
# ThreadSanitizer build of the concurrency tests, and the Windows DLLs under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh --windows

run_build() {  # name, ctest arguments..., -- cmake arguments...
  local name=$1; shift
  local ctest_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "=== $name build ==="
  cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  echo "=== $name tests ==="
  (cd "$root/build/$name" && ctest --output-on-failure -j "$jobs" --timeout 300 "${ctest_args[@]}")
}

run_build plain --
run_build asan -- -DQEL900_SANITIZE=address,undefined -DQEL900_BUILD_BENCH=OFF
run_build tsan -L concurrency -- -DQEL900_SANITIZE=thread -DQEL900_BUILD_BENCH=OFF
if [ -f scripts/windows-test.sh ]; then
  echo "=== Windows DLLs under wine ==="
  bash scripts/windows-test.sh
fi
