# Packages made by cpack in the build folder: a Debian package on Linux
# (cpack -G DEB makes qel900_<version>_<arch>.deb), a zip of the installed
# folder on Windows (cpack -G ZIP).
set(CPACK_PACKAGE_NAME qel900)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qel900")
set(CPACK_PACKAGE_CONTACT "qel900 maintainers <qel900@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "driver, VISA library, simulator and command-line tool for KX electronic loads")
set(CPACK_PACKAGE_DESCRIPTION
    "The qel900 driver for the KX family of programmable DC electronic loads, with its own VISA
library (raw sockets, VXI-11, HiSLIP, serial lines and an in-process simulator), the simulator
qel900-sim, the command-line tool qel900, the C header, the CMake package and the
pkg-config files.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME qel900_${PROJECT_VERSION}_win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME qel900_${PROJECT_VERSION}_win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # dpkg-shlibdeps works out the libraries the programs need. It runs in the
  # staged package, where our own two libraries are.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${CMAKE_INSTALL_LIBDIR})
  # The tool draws its plots with gnuplot; everything else works without it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
endif()

include(CPack)
