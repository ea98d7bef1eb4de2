# Included at the end of src/CMakeLists.txt on Windows: the driver becomes
# qel900_32.dll (qel900_64.dll on 64-bit Windows). It links against our
# visa32.lib or visa64.lib, whose symbols import the plain VISA names, so
# that the same DLL also runs with a vendor's visa32.dll.
include(${CMAKE_CURRENT_LIST_DIR}/windows-dll.cmake)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(qel900_driver_dll qel900_64)
else()
  set(qel900_driver_dll qel900_32)
endif()
qel900_windows_dll(qel900 ${qel900_driver_dll} ${CMAKE_CURRENT_LIST_DIR}/qel900.def)
