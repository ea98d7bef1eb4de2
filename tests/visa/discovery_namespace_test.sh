#!/usr/bin/env bash
# LAN discovery in a network namespace of its own: a veth pair with a /24 between its ends,
# qel900-sim listening there with its portmapper on port 111 (TCP and UDP), and both
# `qel900 list --lan ...` and `lxi discover` must find it. Nothing reaches the machine's own
# interfaces: the namespace has only lo and the pair it makes.
#
#   discovery_namespace_test.sh QEL900_SIM QEL900_TOOL
# Exit 77 (skipped) where no network namespace can be made.
set -euo pipefail
sim=$1 tool=$2

if [ "${QEL900_IN_TEST_NAMESPACE:-}" != 1 ]; then
  export QEL900_IN_TEST_NAMESPACE=1
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n "$0" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn "$0" "$@"
  fi
  echo "no network namespace can be made here; skipped"
  exit 77
fi

ip link set lo up
ip link add qv0 type veth peer name qv1
ip addr add 10.77.0.1/24 dev qv0
ip addr add 10.77.0.2/24 dev qv1
ip link set qv0 up
ip link set qv1 up

out=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; rm -rf "$out"' EXIT
"$sim" --listen 0.0.0.0 --socket-port auto --vxi11-port auto --portmapper --portmapper-port 111 --no-rpcbind \
  >"$out/sim" 2>&1 &
simpid=$!
for _ in $(seq 50); do grep -q '^listening' "$out/sim" && break; sleep 0.1; done
grep -q 'portmapper=0.0.0.0:111' "$out/sim" || { cat "$out/sim"; echo "the simulator did not start"; exit 1; }

failed=0
check() {  # what, file, pattern
  if grep -q "$3" "$2"; then echo "ok: $1"; else echo "FAILED: $1"; cat "$2"; failed=1; fi
}

export QEL900_VISA_DISCOVERY_TIMEOUT=500
# No aliases of the user running the test.
export XDG_CONFIG_HOME="$out"
unset QEL900_VISA_DISCOVERY
# Without a place to look, nothing is asked on the LAN.
"$tool" list >"$out/none" 2>&1 || true
if grep -q 'TCPIP::' "$out/none"; then echo "FAILED: a plain list looked on the LAN"; cat "$out/none"; failed=1
else echo "ok: a plain list stays off the LAN"; fi

"$tool" --json list --lan 10.77.0.0/24 >"$out/subnet" 2>&1 || true
check "qel900 list --lan SUBNET (broadcast)" "$out/subnet" '"resource":"TCPIP::10\.77\.0\.[12]::inst0::INSTR"'
"$tool" list --lan 10.77.0.2 >"$out/address" 2>&1 || true
check "qel900 list --lan ADDRESS" "$out/address" '^TCPIP::10\.77\.0\.2::inst0::INSTR'
QEL900_VISA_DISCOVERY=local "$tool" list >"$out/local" 2>&1 || true
check "QEL900_VISA_DISCOVERY=local" "$out/local" '^TCPIP::10\.77\.0\.[12]::inst0::INSTR'

# mDNS: a responder of the test's own announces the simulator's raw socket.
socket_port=$(sed -n 's/.*socket=[0-9.]*:\([0-9]*\).*/\1/p' "$out/sim")
python3 "$(dirname "$0")/fake_mdns_responder.py" 10.77.0.2 "$socket_port" >"$out/mdns" 2>&1 &
mdnspid=$!
for _ in $(seq 50); do grep -q ready "$out/mdns" && break; sleep 0.1; done
"$tool" list --lan 10.77.0.2 >"$out/browse" 2>&1 || true
kill "$mdnspid" 2>/dev/null; wait "$mdnspid" 2>/dev/null || true
check "mDNS _scpi-raw._tcp" "$out/browse" "^TCPIP::10\.77\.0\.2::$socket_port::SOCKET"

if command -v lxi >/dev/null; then
  timeout 30 lxi discover -t 1 >"$out/lxi" 2>&1 || true
  check "lxi discover" "$out/lxi" 'Found "KX[^"]*" on address 10\.77\.0\.[12]'
else
  echo "lxi is not installed (Debian lxi-tools); its check is left out"
fi
exit $failed
