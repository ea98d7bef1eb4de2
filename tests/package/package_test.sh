#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds tests/consumer against
# it with find_package and with pkg-config; makes the Debian package, checks
# its files and fields, unpacks it and runs the programs and the consumer
# from the unpacked copy. Run by CTest, which sets BUILD_DIR, SOURCE_DIR,
# CMAKE, CPACK, CC, PKG_CONFIG, DPKG_DEB, VERSION and LIBDIR (the library
# folder below the prefix).
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/qel900-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing from the build tree may help the installed copies along.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH QEL900_SIM_OPTIONS QEL900_RESOURCE

failures=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    failures=$((failures + 1))
  fi
}
contains() { grep -q -- "$2" <<<"$1" || { echo "expected '$2' in: $1" >&2; return 1; }; }
quiet() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log" >&2; return 1; }; }

# The consumer, built with find_package against the given prefix, and run.
cmake_consumer() {  # prefix, build folder[, source folder]
  quiet "$CMAKE" -S "${3:-$SOURCE_DIR/tests/consumer}" -B "$2" -DCMAKE_PREFIX_PATH="$1" \
    -DCMAKE_C_COMPILER="$CC" &&
    quiet "$CMAKE" --build "$2" &&
    run_consumer "$2/consumer"
}
run_consumer() {  # program; the environment may give a library path
  local out
  out=$("$@" 2>&1) || { echo "$out" >&2; return 1; }
  contains "$out" "instrument: .*KX320" && contains "$out" "voltage: "
}
# The consumer, built with the flags of pkg-config from the given prefix.
pkg_config_consumer() {  # prefix, program
  local pc=$1/$LIBDIR/pkgconfig flags
  flags=$(PKG_CONFIG_PATH=$pc "$PKG_CONFIG" --cflags --libs qel900) || return 1
  # shellcheck disable=SC2086 # the flags are words
  quiet "$CC" -Wall -Wextra -Werror -o "$2" "$SOURCE_DIR/tests/consumer/consumer.c" $flags &&
    LD_LIBRARY_PATH=$1/$LIBDIR run_consumer "$2"
}

# --- Install prefix ------------------------------------------------------
prefix=$work/prefix
quiet "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix"
expected_files=(
  bin/qel900 bin/qel900-sim
  include/qel900/qel900.h include/qel900/visa/visa.h include/qel900/visa/visatype.h
  "$LIBDIR/libqel900.so" "$LIBDIR/libqel900.so.1" "$LIBDIR/libqel900.so.$VERSION"
  "$LIBDIR/libqelvisa.so" "$LIBDIR/libqelvisa.so.1" "$LIBDIR/libqelvisa.so.$VERSION"
  "$LIBDIR/cmake/qel900/qel900-config.cmake" "$LIBDIR/cmake/qel900/qel900-config-version.cmake"
  "$LIBDIR/pkgconfig/qel900.pc" "$LIBDIR/pkgconfig/qelvisa.pc"
  share/man/man1/qel900.1.gz share/man/man1/qel900-sim.1.gz
  share/doc/qel900/README.md share/doc/qel900/examples/qel900_example.c
  share/doc/qel900/examples/consumer/CMakeLists.txt share/doc/qel900/examples/consumer/consumer.c
)
missing() {
  local f gone=0
  for f in "${expected_files[@]}"; do
    [ -e "$1/$f" ] || { echo "missing: $f" >&2; gone=1; }
  done
  return "$gone"
}
check "the install prefix holds the libraries, headers, packages, programs and pages" missing "$prefix"
soname() { readelf -d "$1" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p'; }
check "libqel900.so.1 is the SONAME of the driver" \
  test "$(soname "$prefix/$LIBDIR/libqel900.so.$VERSION")" = libqel900.so.1
check "libqelvisa.so.1 is the SONAME of our VISA library" \
  test "$(soname "$prefix/$LIBDIR/libqelvisa.so.$VERSION")" = libqelvisa.so.1

check "find_package(qel900 1.0): the consumer builds and runs" \
  cmake_consumer "$prefix" "$work/consumer-cmake"
check "find_package(qel900 2.0) refuses version $VERSION" \
  bash -c '! "$1" -S "$2/tests/consumer" -B "$3" -DCMAKE_PREFIX_PATH="$4" -DQEL900_WANTED_VERSION=2.0 \
    >/dev/null 2>&1' _ "$CMAKE" "$SOURCE_DIR" "$work/consumer-v2" "$prefix"
check "pkg-config qel900: the consumer builds and runs" \
  pkg_config_consumer "$prefix" "$work/consumer-pc"
check "pkg-config qel900 brings our VISA library along" \
  contains "$(PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig "$PKG_CONFIG" --libs qel900)" "-lqelvisa"
# As with /usr/include and /usr/lib: no include folder of VISA, no VISA
# library on the link line.
one_include_one_flag() {
  printf '%s\n' '#include <qel900/qel900.h>' \
    'int main(void) { ViSession vi; return qel900_init("SIM::KX320::INSTR", VI_TRUE, VI_TRUE, &vi) < 0 ||' \
    '  qel900_close(vi) < 0; }' >"$work/one.c"
  quiet "$CC" -Wall -Werror -I"$prefix/include" -o "$work/one" "$work/one.c" -L"$prefix/$LIBDIR" -lqel900 &&
    LD_LIBRARY_PATH=$prefix/$LIBDIR "$work/one"
}
check "#include <qel900/qel900.h> and -lqel900 are all a program needs" one_include_one_flag
check "the installed qel900 identifies the simulated KX320" \
  contains "$("$prefix/bin/qel900" --resource SIM::KX320::INSTR identify 2>&1)" KX320

# --- A driver built against a vendor VISA ----------------------------------
# Configuring is enough: the package files are written then. Our own library
# and headers stand in for the vendor's.
vendor_lib=$(readlink -f "$BUILD_DIR/visa/libqelvisa.so")
vendor_include=$work/vendor-visa/include
mkdir -p "$vendor_include"
cp "$SOURCE_DIR"/visa/include/*.h "$vendor_include"
vendor=$work/vendor-build
quiet "$CMAKE" -S "$SOURCE_DIR" -B "$vendor" -DQEL900_VISA_LIBRARY="$vendor_lib" \
  -DQEL900_VENDOR_VISA_INCLUDE_DIR="$vendor_include" \
  -DQEL900_BUILD_TESTS=OFF -DQEL900_BUILD_BENCH=OFF -DCMAKE_C_COMPILER="$CC"
vendor_targets=$(cat "$vendor"/CMakeFiles/Export/*/qel900-targets.cmake)
check "the vendor build's package links the vendor VISA library" \
  contains "$vendor_targets" "INTERFACE_LINK_LIBRARIES \"$vendor_lib\""
check "the vendor build's package names the vendor's visa.h folder" \
  contains "$vendor_targets" "INTERFACE_INCLUDE_DIRECTORIES \".*$vendor_include"
check "the vendor build's qel900.pc links the vendor VISA library" \
  contains "$(cat "$vendor/install/qel900.pc")" "Libs: .*-lqel900 $vendor_lib"
check "the vendor build's qel900.h includes the vendor's <visa.h>" \
  grep -q '^#include <visa.h>' "$vendor/install/qel900.h"

# --- Debian package --------------------------------------------------------
quiet "$CPACK" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/deb"
deb=$work/deb/qel900_${VERSION}_$(dpkg --print-architecture).deb
check "cpack makes $(basename "$deb")" test -f "$deb"
contents=$("$DPKG_DEB" --contents "$deb" | awk '{print $6}')
deb_files() {
  local f gone=0
  for f in "${expected_files[@]}"; do
    grep -qx "./usr/$f" <<<"$contents" || { echo "not in the package: /usr/$f" >&2; gone=1; }
  done
  return "$gone"
}
check "the package holds every installed file below /usr" deb_files
check "the package holds nothing outside /usr" bash -c '! grep -v "^\./usr/\|^\./$" <<<"$1"' _ "$contents"
depends=$("$DPKG_DEB" --field "$deb" Depends)
check "the package depends on the C and C++ runtimes" \
  bash -c 'grep -q "libc6" <<<"$1" && grep -q "libstdc++6" <<<"$1"' _ "$depends"
check "the package recommends gnuplot" contains "$("$DPKG_DEB" --field "$deb" Recommends)" gnuplot

root=$work/root
"$DPKG_DEB" -x "$deb" "$root"
check "the unpacked qel900 identifies the simulated KX320" \
  contains "$(LD_LIBRARY_PATH=$root/usr/$LIBDIR "$root/usr/bin/qel900" --resource SIM::KX320::INSTR identify 2>&1)" \
  KX320
check "the unpacked qel900-sim --help prints its options" \
  contains "$("$root/usr/bin/qel900-sim" --help)" "--socket-port"
check "the unpacked qel900-sim --version prints $VERSION" \
  contains "$("$root/usr/bin/qel900-sim" --version)" "qel900-sim $VERSION"
check "the manual page qel900(1) is a manual page" \
  bash -c 'gzip -dc "$1" | grep -q "^\.TH QEL900 \"1\""' _ "$root/usr/share/man/man1/qel900.1.gz"
# The package's own copy of the consumer, with no source tree at all.
check "find_package against the unpacked package: its consumer example builds and runs" \
  cmake_consumer "$root/usr" "$work/consumer-deb" "$root/usr/share/doc/qel900/examples/consumer"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
