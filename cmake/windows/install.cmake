# Included by cmake/install/install.cmake on Windows: one folder as a lab's
# Windows machine takes it, zipped by cpack -G ZIP.
#
#   qel900_32.dll qel900_32.lib qel900.h   the driver (qel900_64 on 64-bit)
#   README.md examples/                     the documentation and the example
#   visa/                                   our visa32.dll (visa64.dll), its
#                                           import library and headers, and
#                                           a note on when to copy it
install(TARGETS qel900 RUNTIME DESTINATION . ARCHIVE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/include/qel900.h DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/qel900_example.c DESTINATION examples)

install(TARGETS qelvisa RUNTIME DESTINATION visa ARCHIVE DESTINATION visa)
install(FILES ${PROJECT_SOURCE_DIR}/visa/include/visa.h ${PROJECT_SOURCE_DIR}/visa/include/visatype.h
  DESTINATION visa)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QEL900_VISA_DLL visa64.dll)
  set(QEL900_DRIVER_DLL qel900_64.dll)
else()
  set(QEL900_VISA_DLL visa32.dll)
  set(QEL900_DRIVER_DLL qel900_32.dll)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/visa-README.txt.in ${PROJECT_BINARY_DIR}/install/visa/README.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/install/visa/README.txt DESTINATION visa)
