#!/usr/bin/env bash
# Builds the Windows DLLs with MinGW-w64 (visa32.dll and qel900_32.dll into
# build/win32, visa64.dll and qel900_64.dll into build/win64) together with
# the Windows test programs, checks the export and import tables, and runs
# the test programs under wine and wine64 against qel900-sim on 127.0.0.1,
# over SOCKET and over VXI-11; installs each build into a folder, zips it
# with cpack, and builds and runs a program against the folder alone. Fails
# if any check or Windows test fails.
#
# Environment:
#   QEL900_SIM                path of a built qel900-sim (default: the Linux
#                             target qel900-sim, built in build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

work=$(mktemp -d "${TMPDIR:-/tmp}/qel900-windows.XXXXXX")
sim_pid=""
child_pid=""
cleanup() {
  local status=$?
  if [ -n "$child_pid" ]; then kill "$child_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -d "$work/prefix" ]; then
    WINEPREFIX=$work/prefix timeout 30 wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "windows-test: $*" >&2; exit 1; }
# Runs a command in the background and waits for it, so that a signal to
# this script is handled at once rather than after the command ends.
interruptible() {
  "$@" &
  child_pid=$!
  local status=0
  wait "$child_pid" || status=$?
  child_pid=""
  return "$status"
}

# Debian installs wine64 outside the PATH.
command -v wine >/dev/null || fail "wine is not installed"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine64" ] || fail "wine64 is not installed"

# --- Build ---------------------------------------------------------------
declare -A triplet=([32]=i686-w64-mingw32 [64]=x86_64-w64-mingw32)
for bits in 32 64; do
  echo "=== Windows ${bits}-bit build (${triplet[$bits]}) ==="
  cmake -S "$root" -B "$root/build/win$bits" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/${triplet[$bits]}.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL900_BUILD_TESTS=ON -DQEL900_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build/win$bits" -j "$jobs" \
    --target qelvisa qel900 qel900_wintest qel900_wintest_implib
done

# --- Export and import tables --------------------------------------------
# The names that a DLL must export, read from the prototypes of its header.
header_names() {  # header, name prefix
  sed -nE "s/.*_VI_FUNCC? +($2[A-Za-z0-9_]*)\(.*/\1/p" "$1" | sort
}
stdcall_names() {  # header, name prefix: without the __cdecl functions of variable arguments
  sed -nE "s/.*_VI_FUNC +($2[A-Za-z0-9_]*)\(.*/\1/p" "$1" | sort
}
def_names() {  # module-definition file
  sed -e 's/;.*//' "$1" | awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' | sort
}
exported_names() {  # objdump, dll
  "$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^\s*\[ *[0-9]+\] +(.*)$/\1/p' | sort
}
imported_dlls() {  # objdump, file
  "$1" -p "$2" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' | tr '[:upper:]' '[:lower:]' | sort -u
}
imported_names() {  # objdump, file, dll
  "$1" -p "$2" | sed -n "/DLL Name: $3/,/^\$/p" | awk 'NR > 2 && NF >= 3 {print $3}' | sort
}

checks_failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    checks_failed=$((checks_failed + 1))
  fi
}
same_lines() {  # expected file, actual file
  diff -u "$1" "$2" >&2
}
only_from() {  # allowed list (space-separated, lower case), file with one DLL a line
  local dll
  while read -r dll; do
    case " $1 " in *" $dll "*) ;; *) echo "unexpected DLL: $dll" >&2; return 1 ;; esac
  done <"$2"
}
plain_subset() {  # imported names file, names file
  [ -s "$1" ] && ! grep -q @ "$1" && [ -z "$(comm -23 "$1" "$2")" ]
}
all_stdcall() {  # nm, dll, names file
  local symbols name missing=0
  symbols=$("$1" -g --defined-only "$2")
  while read -r name; do
    grep -qE " T _${name}@[0-9]+\$" <<<"$symbols" || { echo "not __stdcall: $name" >&2; missing=1; }
  done <"$3"
  return "$missing"
}

# DLLs of Windows itself that our DLLs and programs may import.
windows_dlls="kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll"
header_names include/qel900.h qel900_ >"$work/driver-names"
header_names visa/include/visa.h vi >"$work/visa-names"
stdcall_names visa/include/visa.h vi >"$work/visa-stdcall-names"
check "cmake/windows/qel900.def lists the functions of qel900.h" \
  same_lines "$work/driver-names" <(def_names cmake/windows/qel900.def)
check "cmake/windows/visa.def lists the functions of visa.h" \
  same_lines "$work/visa-names" <(def_names cmake/windows/visa.def)

for bits in 32 64; do
  objdump=${triplet[$bits]}-objdump
  nm=${triplet[$bits]}-nm
  bin=$root/build/win$bits/bin
  driver=$bin/qel900_$bits.dll
  visa=$bin/visa$bits.dll
  exported_names "$objdump" "$driver" >"$work/driver-exports-$bits"
  exported_names "$objdump" "$visa" >"$work/visa-exports-$bits"
  imported_dlls "$objdump" "$driver" >"$work/driver-dlls-$bits"
  imported_dlls "$objdump" "$visa" >"$work/visa-dlls-$bits"
  imported_names "$objdump" "$driver" "visa$bits.dll" >"$work/driver-visa-imports-$bits"

  check "qel900_$bits.dll exports exactly the $(wc -l <"$work/driver-names") plain names of qel900.h" \
    same_lines "$work/driver-names" "$work/driver-exports-$bits"
  check "visa$bits.dll exports exactly the plain names of visa.h" \
    same_lines "$work/visa-names" "$work/visa-exports-$bits"
  if [ "$bits" = 32 ]; then
    check "every export of qel900_32.dll is __stdcall" all_stdcall "$nm" "$driver" "$work/driver-names"
    check "every export of visa32.dll but those of variable arguments is __stdcall" \
      all_stdcall "$nm" "$visa" "$work/visa-stdcall-names"
  fi
  check "qel900_$bits.dll imports visa$bits.dll" grep -qx "visa$bits.dll" "$work/driver-dlls-$bits"
  check "qel900_$bits.dll imports plain VISA names only" \
    plain_subset "$work/driver-visa-imports-$bits" "$work/visa-names"
  check "qel900_$bits.dll needs no DLL beyond visa$bits.dll and Windows' own" \
    only_from "visa$bits.dll $windows_dlls" "$work/driver-dlls-$bits"
  check "visa$bits.dll needs no DLL beyond Windows' own" \
    only_from "$windows_dlls" "$work/visa-dlls-$bits"
  for program in qel900_wintest qel900_wintest_implib; do
    imported_dlls "$objdump" "$bin/$program.exe" >"$work/$program-dlls-$bits"
    check "$program.exe ($bits-bit) needs no DLL beyond ours and Windows' own" \
      only_from "qel900_$bits.dll $windows_dlls" "$work/$program-dlls-$bits"
  done
done

# --- Install folder and zip ------------------------------------------------
# The installed folder as a Windows user receives it, and a program built
# against it alone.
installed_files() {  # bits
  printf '%s\n' README.md examples/qel900_example.c qel900.h "qel900_$1.dll" "qel900_$1.lib" \
    visa/README.txt visa/visa.h visa/visatype.h "visa/visa$1.dll" "visa/visa$1.lib" | sort
}
zip_files() {  # zip file
  cmake -E tar tf "$1" | grep -v '/$' | sed 's|^[^/]*/||' | sort
}
for bits in 32 64; do
  installed=$work/install$bits
  cmake --install "$root/build/win$bits" --prefix "$installed" >/dev/null
  check "the $bits-bit install folder holds the driver, the header and our VISA in visa/" \
    same_lines <(installed_files "$bits") <(cd "$installed" && find . -type f | sed 's|^\./||' | sort)
  cpack -G ZIP --config "$root/build/win$bits/CPackConfig.cmake" -B "$work/zip$bits" >/dev/null
  zip=$work/zip$bits/qel900_1.0.0_win$bits.zip
  check "cpack makes $(basename "$zip") with the same files" \
    same_lines <(installed_files "$bits") <(zip_files "$zip")
  mkdir -p "$work/consumer$bits"
  check "a program builds against the $bits-bit install folder and its import library" \
    "${triplet[$bits]}-gcc-posix" -Wall -Wextra -Werror -static -I"$installed" -I"$installed/visa" \
      -o "$work/consumer$bits/consumer.exe" tests/consumer/consumer.c "$installed/qel900_$bits.lib"
  # Without a vendor VISA, our visa DLL goes next to the program, as the note says.
  cp "$installed/qel900_$bits.dll" "$installed/visa/visa$bits.dll" "$work/consumer$bits/"
done

[ "$checks_failed" -eq 0 ] || fail "$checks_failed export or import check(s) failed"

# --- The simulator ---------------------------------------------------------
sim=${QEL900_SIM:-}
if [ -z "$sim" ]; then
  echo "=== qel900-sim (Linux) ==="
  if [ ! -f "$root/build/plain/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$root/build/plain" -j "$jobs" --target qel900-sim
  sim=$(find "$root/build/plain" -name qel900-sim -type f -perm -u+x -print -quit)
fi
if [ -z "$sim" ] || [ ! -x "$sim" ]; then fail "qel900-sim not found (set QEL900_SIM)"; fi

# The VXI-11 client asks a portmapper for the core port. qel900-sim answers
# portmapper calls itself on an ephemeral port, and our VISA library looks
# there when QEL900_VXI11_PORTMAPPER_PORT says so: port 111, which needs
# privileges and may belong to rpcbind, stays out of the test.
"$sim" --model KX311 --listen 127.0.0.1 --socket-port auto --vxi11-port auto \
  --portmapper --portmapper-port auto --no-rpcbind --hislip-port auto >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
listening=""
for _ in $(seq 1 100); do
  listening=$(grep -m1 '^listening' "$work/sim.out" || true)
  [ -n "$listening" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$listening" ] || { cat "$work/sim.err" >&2; fail "qel900-sim did not start"; }
echo "qel900-sim: $listening"
port_of() { sed -nE "s/.*$1=[0-9.]+:([0-9]+).*/\1/p" <<<"$listening"; }
socket_port=$(port_of socket)
portmapper_port=$(port_of portmapper)
hislip_port=$(port_of hislip)
if [ -z "$socket_port" ] || [ -z "$portmapper_port" ] || [ -z "$hislip_port" ]; then fail "no ports in: $listening"; fi
export QEL900_VXI11_PORTMAPPER_PORT=$portmapper_port
# Last, the same scenario through the in-process simulator of our VISA
# library, with no network in between.
resources=("TCPIP0::127.0.0.1::$socket_port::SOCKET" "TCPIP0::127.0.0.1::inst0::INSTR"
  "TCPIP0::127.0.0.1::hislip0,$hislip_port::INSTR" "SIM::KX311::INSTR")

# --- The Windows tests under wine ------------------------------------------
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
echo "=== wine prefix ==="
interruptible timeout 300 "$wine64" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"

# The test programs are CTest tests of the cross builds, run under wine and
# wine64 through CMake's cross-compiling emulator.
export QEL900_WINTEST_RESOURCES="${resources[*]}"
tests_failed=0
for bits in 32 64; do
  echo "=== Windows tests under wine ($bits-bit) ==="
  if ! interruptible ctest --test-dir "$root/build/win$bits/tests/windows" --output-on-failure \
    --no-tests=error; then
    tests_failed=$((tests_failed + 1))
  fi
done
# The program built against the install folder, with our VISA DLL beside it.
for bits in 32 64; do
  wine_of=$([ "$bits" = 32 ] && echo wine || echo "$wine64")
  if ! interruptible timeout 120 "$wine_of" "$work/consumer$bits/consumer.exe" SIM::KX320::INSTR \
      >"$work/consumer$bits.out" 2>&1 || ! grep -q "instrument: .*KX320" "$work/consumer$bits.out"; then
    cat "$work/consumer$bits.out" >&2
    echo "not ok - the program of the $bits-bit install folder runs with our VISA DLL beside it"
    tests_failed=$((tests_failed + 1))
  else
    echo "ok - the program of the $bits-bit install folder runs with our VISA DLL beside it"
  fi
done
if ! kill -0 "$sim_pid" 2>/dev/null; then
  cat "$work/sim.err" >&2
  fail "qel900-sim stopped during the tests"
fi
[ "$tests_failed" -eq 0 ] || fail "Windows tests failed in $tests_failed build(s)"
echo "windows-test: all Windows checks and tests passed"
