# 64-bit Windows: visa64.dll and qel900_64.dll.
#   cmake -S . -B build/win64 --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
set(QEL900_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
