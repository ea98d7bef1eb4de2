# Included at the end of visa/CMakeLists.txt on Windows: our VISA library
# becomes visa32.dll (visa64.dll on 64-bit Windows), the names under which
# drivers import VISA.
include(${CMAKE_CURRENT_LIST_DIR}/windows-dll.cmake)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(qel900_visa_dll visa64)
else()
  set(qel900_visa_dll visa32)
endif()
qel900_windows_dll(qelvisa ${qel900_visa_dll} ${CMAKE_CURRENT_LIST_DIR}/visa.def)
# Winsock carries SOCKET and VXI-11. The property is appended to directly so
# that it mixes with either form of target_link_libraries in visa/.
set_property(TARGET qelvisa APPEND PROPERTY LINK_LIBRARIES ws2_32)
