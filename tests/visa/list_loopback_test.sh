#!/usr/bin/env bash
# qel900 list against qel900-sim on loopback: the simulator's portmapper (on a free port, TCP and
# UDP) answers our VXI-11 discovery; an alias file adds a named resource. Text and JSON forms.
#   list_loopback_test.sh QEL900_SIM QEL900_TOOL
set -euo pipefail
sim=$1 tool=$2
out=$(mktemp -d)
coproc SIM { exec "$sim" --socket-port auto --vxi11-port auto --portmapper --portmapper-port auto --no-rpcbind --exit-on-eof; }
read -r -t 10 line <&"${SIM[0]}"
trap 'kill "$SIM_PID" 2>/dev/null || true; rm -rf "$out"' EXIT
port=$(sed -n 's/.*portmapper=[0-9.]*:\([0-9]*\).*/\1/p' <<<"$line")
socket=$(sed -n 's/.*socket=[0-9.]*:\([0-9]*\).*/\1/p' <<<"$line")
[ -n "$port" ] || { echo "the simulator did not start: $line"; exit 1; }

export XDG_CONFIG_HOME=$out QEL900_VISA_DISCOVERY_TIMEOUT=300
unset QEL900_VISA_DISCOVERY
mkdir -p "$out/qel900"
echo "Bench = TCPIP::127.0.0.1::$socket::SOCKET" >"$out/qel900/visa.conf"

failed=0
expect() {  # what, pattern, command...
  local what=$1 pattern=$2
  shift 2
  if "$@" >"$out/got" 2>&1 && grep -qE "$pattern" "$out/got"; then echo "ok: $what"
  else echo "FAILED: $what"; cat "$out/got"; failed=1; fi
}
expect "text: the alias" "^TCPIP::127\.0\.0\.1::$socket::SOCKET  \(Bench\)$" "$tool" list
expect "JSON: the alias" "\"alias\":\"Bench\"" "$tool" --json list
expect "--lan ADDRESS:PORT finds the simulator" "^TCPIP::127\.0\.0\.1::inst0::INSTR$" "$tool" list --lan "127.0.0.1:$port"
if "$tool" list --lan "bench.lab" >"$out/got" 2>&1 || ! grep -q "not looked up" "$out/got"; then
  echo "FAILED: a host name was taken"; cat "$out/got"; failed=1
else echo "ok: host names are refused, with the reason"; fi
if "$tool" list --lan "" >"$out/got" 2>&1; then echo "FAILED: an empty --lan was taken"; failed=1
else echo "ok: an empty --lan is refused"; fi
exit $failed
