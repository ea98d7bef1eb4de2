#!/usr/bin/env bash
# Installs the Debian packages that building and testing qel900 need.
# Runs as root (or through sudo); skips the work when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev   # unit tests and benchmarks
  python3 python3-pyvisa python3-pyvisa-py     # independent VISA client for interop tests
  python3-venv python3-setuptools python3-pip python3-wheel python3-pytest  # the Python package and its tests
  gnuplot-nox                                  # plots of the command-line tool
  nlohmann-json3-dev libcli11-dev              # the tool's JSON output and command line
  libtoml11-dev                                # test plans of the tool
  libreadline-dev                              # the tool's interactive shell
  socat                                        # pseudo-terminal pairs for serial tests
  lxi-tools iproute2 util-linux                # discovery tests in a network namespace (lxi, ip, unshare)
  help2man                                     # manual pages from the programs' --help
  dpkg-dev file                                # the Debian package (dpkg-shlibdeps, ELF detection)
  strace linux-perf                            # system calls per query in bench/run_socket_comparison.sh
  libcpp-httplib-dev                           # the front panel's HTTP server
  chromium chromium-driver python3-selenium    # the front panel in a real browser
  prometheus                                   # a real monitoring engine scraping /metrics
  clang libclang-rt-14-dev                     # libFuzzer targets
  clang-format                                 # the tree's one style (scripts/check-format.sh)
)
# The panel's chart library comes from the npm registry at build time.
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32:i386)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
