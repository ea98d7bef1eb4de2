#!/usr/bin/env bash
# Builds and runs the comparison of a bare socket client with the driver over our VISA library
# (SOCKET resource, same loopback server, one run). Prints time per operation and the ratios.
# Usage: bench/run_socket_comparison.sh [build-dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
rounds="${2:-15}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL900_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target socket_comparison >/dev/null
"$build/bench/socket_comparison" "$rounds"
