# 32-bit Windows: visa32.dll and qel900_32.dll, every export __stdcall.
#   cmake -S . -B build/win32 --toolchain cmake/toolchains/i686-w64-mingw32.cmake
set(QEL900_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
