# Install rules of the whole project, the CMake package and the pkg-config
# files. Included by the top-level CMakeLists.txt after every subsystem, so
# that all targets exist. The Windows build installs a folder of its own
# layout (cmake/windows/install.cmake).
include(GNUInstallDirs)

if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/windows/install.cmake)
  return()
endif()

include(CMakePackageConfigHelpers)
set(QEL900_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qel900)
set(QEL900_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qel900)
set(QEL900_INSTALL_STAGING ${PROJECT_BINARY_DIR}/install)

# --- Libraries --------------------------------------------------------------
# The targets name their include folders in the source tree, which only the
# build tree may see; installed, they name the installed folders instead.
function(qel900_installed_includes target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    list(TRANSFORM dirs PREPEND "$<BUILD_INTERFACE:")
    list(TRANSFORM dirs APPEND ">")
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
  endif()
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${ARGN}>")
endfunction()

# Our VISA headers go below qel900/, where they cannot take the place of a
# vendor's visa.h; a program that links our VISA library includes <visa.h>
# from there.
qel900_installed_includes(qelvisa ${QEL900_INSTALL_INCLUDEDIR}/visa)
qel900_installed_includes(qel900 ${QEL900_INSTALL_INCLUDEDIR})

# A program that uses the driver calls VISA functions too (viStatusDesc, a
# session of its own), so the installed driver brings its VISA library along.
# In the build tree the link lines stay as they are: the driver tests put the
# VISA double first.
if(QEL900_VISA_LIBRARY)
  target_link_libraries(qel900 INTERFACE "$<INSTALL_INTERFACE:${QEL900_VISA_LIBRARY}>")
  # The vendor's visa.h, for the programs that use the installed driver.
  get_filename_component(vendor_visa_dir ${QEL900_VISA_LIBRARY} DIRECTORY)
  find_path(QEL900_VENDOR_VISA_INCLUDE_DIR visa.h
    HINTS ${vendor_visa_dir}/../include ${vendor_visa_dir}/../../include
    DOC "Folder of the vendor's visa.h, for programs that use the installed driver")
  if(QEL900_VENDOR_VISA_INCLUDE_DIR)
    target_include_directories(qel900 INTERFACE "$<INSTALL_INTERFACE:${QEL900_VENDOR_VISA_INCLUDE_DIR}>")
  else()
    message(STATUS "install: no visa.h found beside ${QEL900_VISA_LIBRARY}; "
                   "set QEL900_VENDOR_VISA_INCLUDE_DIR for the installed package")
  endif()
else()
  target_link_libraries(qel900 INTERFACE "$<INSTALL_INTERFACE:qel900::qelvisa>")
endif()

set_target_properties(qel900 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Installed anywhere, the driver finds our VISA library beside itself and the
# tool finds the driver one folder up.
file(RELATIVE_PATH qel900_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(qel900 PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(qel900_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${qel900_bin_to_lib}")

install(TARGETS qel900 qelvisa EXPORT qel900-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# --- Headers ----------------------------------------------------------------
# The installed qel900.h reaches our visa.h beside it, so that a program needs
# one include and one link flag. Built against a vendor VISA, it keeps
# <visa.h>: the vendor's.
file(READ ${PROJECT_SOURCE_DIR}/include/qel900.h qel900_header)
set(qel900_visa_include "#include <visa.h>")
string(FIND "${qel900_header}" "${qel900_visa_include}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "install: include/qel900.h no longer says '${qel900_visa_include}'")
endif()
if(NOT QEL900_VISA_LIBRARY)
  string(REPLACE "${qel900_visa_include}" "#include \"visa/visa.h\"" qel900_header "${qel900_header}")
endif()
file(WRITE ${QEL900_INSTALL_STAGING}/qel900.h.new "${qel900_header}")
configure_file(${QEL900_INSTALL_STAGING}/qel900.h.new ${QEL900_INSTALL_STAGING}/qel900.h COPYONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/include/qel900.h)

install(FILES ${QEL900_INSTALL_STAGING}/qel900.h DESTINATION ${QEL900_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/visa/include/visa.h ${PROJECT_SOURCE_DIR}/visa/include/visatype.h
  DESTINATION ${QEL900_INSTALL_INCLUDEDIR}/visa)

# --- CMake package ----------------------------------------------------------
install(EXPORT qel900-targets NAMESPACE qel900:: DESTINATION ${QEL900_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qel900-config.cmake.in
  ${QEL900_INSTALL_STAGING}/qel900-config.cmake
  INSTALL_DESTINATION ${QEL900_INSTALL_CMAKEDIR})
write_basic_package_version_file(${QEL900_INSTALL_STAGING}/qel900-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${QEL900_INSTALL_STAGING}/qel900-config.cmake
              ${QEL900_INSTALL_STAGING}/qel900-config-version.cmake
  DESTINATION ${QEL900_INSTALL_CMAKEDIR})

# --- pkg-config -------------------------------------------------------------
# Relative to the .pc file, so that a prefix moved elsewhere (an unpacked
# package, --prefix at install time) still works.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "install: CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative")
endif()
file(RELATIVE_PATH QEL900_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QEL900_PC_UP ${QEL900_PC_UP})
if(QEL900_VISA_LIBRARY)
  set(QEL900_PC_REQUIRES "")
  set(QEL900_PC_VISA_LIBS " ${QEL900_VISA_LIBRARY}")
  set(QEL900_PC_VISA_CFLAGS "")
  if(QEL900_VENDOR_VISA_INCLUDE_DIR)
    set(QEL900_PC_VISA_CFLAGS " -I${QEL900_VENDOR_VISA_INCLUDE_DIR}")
  endif()
else()
  set(QEL900_PC_REQUIRES "qelvisa = ${PROJECT_VERSION}")
  set(QEL900_PC_VISA_LIBS "")
  set(QEL900_PC_VISA_CFLAGS "")
endif()
foreach(pc qel900 qelvisa)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${QEL900_INSTALL_STAGING}/${pc}.pc @ONLY)
  install(FILES ${QEL900_INSTALL_STAGING}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# --- Programs and their manual pages ----------------------------------------
install(TARGETS qel900_tool qel900-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Each manual page is written from the program's own --help at build time.
find_program(QEL900_HELP2MAN help2man)
if(QEL900_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(qel900_man_pages "")
  foreach(page "qel900_tool;qel900;control a KX electronic load from the shell"
               "qel900-sim;qel900-sim;simulated KX electronic load on the network")
    list(GET page 0 target)
    list(GET page 1 name)
    list(GET page 2 summary)
    set(output ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QEL900_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${target}>
              -DNAME=${name} -DSUMMARY=${summary} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${output}
              -P ${CMAKE_CURRENT_LIST_DIR}/man-page.cmake
      DEPENDS ${target} ${CMAKE_CURRENT_LIST_DIR}/man-page.cmake
      COMMENT "Manual page ${name}(1)"
      VERBATIM)
    list(APPEND qel900_man_pages ${output})
  endforeach()
  add_custom_target(qel900_man_pages ALL DEPENDS ${qel900_man_pages})
  install(FILES ${qel900_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "install: help2man not found; no manual pages")
endif()

# --- Documentation and the example ------------------------------------------
# The READMEs keep their relative places, so that the links between them work.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/visa/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/visa)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/sim)
install(FILES ${PROJECT_SOURCE_DIR}/examples/qel900_example.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# A project to copy: builds against the installed package with find_package.
install(FILES ${PROJECT_SOURCE_DIR}/tests/consumer/CMakeLists.txt ${PROJECT_SOURCE_DIR}/tests/consumer/consumer.c
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)
