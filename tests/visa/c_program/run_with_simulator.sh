#!/usr/bin/env bash
# Starts qel900-sim on free ports and runs a VISA program against its VXI-11 server.
#   run_with_simulator.sh QEL900_SIM PROGRAM
set -euo pipefail
sim=$1 program=$2
out=$(mktemp)
coproc SIM { exec "$sim" --socket-port auto --vxi11-port auto --portmapper --portmapper-port auto --no-rpcbind --exit-on-eof; }
read -r -t 10 line <&"${SIM[0]}"
trap 'kill "$SIM_PID" 2>/dev/null || true; rm -f "$out"' EXIT
port=$(sed -n 's/.*portmapper=[0-9.]*:\([0-9]*\).*/\1/p' <<<"$line")
[ -n "$port" ] || { echo "the simulator did not start: $line"; exit 1; }
export QEL900_VXI11_PORTMAPPER_PORT=$port
"$program" "TCPIP::127.0.0.1::INSTR"
