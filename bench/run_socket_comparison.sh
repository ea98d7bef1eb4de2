#!/usr/bin/env bash
# Builds and runs, in one go, the comparison of a bare socket client with the driver over our
# VISA library (SOCKET resource, same loopback server): wall time and client thread CPU per
# operation, the resident memory of 1,000 idle sessions, and the system calls of one driver
# query over VXI-11 to the simulator. The calls are counted with perf's syscall tracepoint where
# perf may use it (Debian package linux-perf), which hardly slows the client; otherwise with
# strace, which slows it so much that a reply has always arrived before it is asked for, so that
# code which tries a receive before it waits shows fewer calls than it makes at full speed.
# Usage: bench/run_socket_comparison.sh [build-dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
rounds="${2:-15}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL900_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target socket_comparison qel900-sim >/dev/null
bench="$build/bench/socket_comparison"
"$bench" "$rounds"

counter=""
if command -v perf >/dev/null && perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
  counter=perf
elif command -v strace >/dev/null; then
  counter=strace
else
  echo "VXI-11 query, system calls: no figure (neither perf nor strace can count them here)"
  exit 0
fi
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The simulator answers the portmapper itself on a free port, so nothing needs privileges.
mkfifo "$work/in"
"$build/sim/qel900-sim" --socket-port 0 --vxi11-port auto --portmapper --portmapper-port auto \
  --no-rpcbind --exit-on-eof <"$work/in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do
  grep -q '^listening' "$work/sim.out" && break
  sleep 0.05
done
portmapper=$(sed -n 's/^listening.*portmapper=[^:]*:\([0-9]*\).*/\1/p' "$work/sim.out")
if [ -z "$portmapper" ]; then
  echo "VXI-11 query, system calls: no figure (the simulator did not start)"
  exit 0
fi
# Two runs that differ only in the number of queries: the difference is what the queries cost,
# whatever opening and closing the session take.
count_calls() {
  if [ "$counter" = perf ]; then
    QEL900_VXI11_PORTMAPPER_PORT=$portmapper perf stat -x, -e raw_syscalls:sys_enter -o "$work/calls" \
      "$bench" --queries "$1" "TCPIP::127.0.0.1::INSTR" >/dev/null
    awk -F, '/raw_syscalls:sys_enter/ { print $1 }' "$work/calls"
  else
    QEL900_VXI11_PORTMAPPER_PORT=$portmapper strace -f -c -o "$work/calls" \
      "$bench" --queries "$1" "TCPIP::127.0.0.1::INSTR" >/dev/null
    awk '$NF == "total" { print $4 }' "$work/calls"
  fi
}
few=$(count_calls 100)
many=$(count_calls 1100)
awk -v few="$few" -v many="$many" -v counter="$counter" \
  'BEGIN { printf "VXI-11 query through the driver: %.2f system calls per query (counted with %s)\n", (many - few) / 1000, counter }'
exec 3>&-
