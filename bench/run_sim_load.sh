#!/usr/bin/env bash
# Builds and runs the load generator: 1, 8, 64 and 256 clients against qel900-sim's raw socket beside
# a minimal epoll echo server, in one run. Prints queries/s, p50 and p99 per row and the lost replies
# (the exit status is 1 if any reply was lost).
# Usage: bench/run_sim_load.sh [build-dir] [sim_load options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
shift || true
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL900_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target sim_load >/dev/null
"$build/bench/sim_load" "$@"
