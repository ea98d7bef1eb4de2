#!/usr/bin/env bash
# Builds and runs the comparison of SOCKET, VXI-11 and HiSLIP through our VISA library against one
# qel900-sim process (one run). Prints time per operation and the ratios to SOCKET.
# Usage: bench/run_transport_comparison.sh [build-dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
rounds="${2:-9}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL900_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target transport_comparison >/dev/null
"$build/bench/transport_comparison" "$rounds"
