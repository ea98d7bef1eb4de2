#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds the tool
# into build/plain, and runs a real test against the built-in simulator: a
# simulated 2.5 Ah Li-ion cell discharged at 2.5 A (1C) to its 3.0 V cutoff,
# 600 times faster than real time, with a CSV file and a PNG plot that shows
# the cell's plateau and the knee before empty. Arguments, if given, go to the tool instead:
#   bash scripts/demo.sh --resource TCPIP::192.168.1.50::5025::SOCKET identify
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh
echo "=== building the qel900 tool into build/plain ==="
cmake -S "$root" -B "$root/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/plain" -j "$jobs" --target qel900_tool
tool="$root/build/plain/tools/qel900"

if [ $# -gt 0 ]; then
  exec "$tool" "$@"
fi

out="$root/build/demo"
mkdir -p "$out"
cell='SIM::KX320::chemistry=li-ion,capacity=2.5,speed=600::INSTR'
echo "=== the simulated load ==="
"$tool" --resource "$cell" identify
echo
echo "=== discharge of the simulated Li-ion cell at 2.5 A down to 3.0 V (an hour in 6 s) ==="
status=0
"$tool" --resource "$cell" discharge --current 2.5 --cutoff 3.0 --interval 5 \
  --csv "$out/discharge.csv" --plot "$out/discharge.png" || status=$?
echo
echo "samples: $out/discharge.csv"
echo "plot:    $out/discharge.png"
echo "the tool: $tool (try: $tool help)"
exit "$status"
