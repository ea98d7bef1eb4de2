# Shared part of the MinGW-w64 toolchain files; each of them sets
# QEL900_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the win32 model of GCC 12 has no std::thread or
# std::mutex. Its winpthread is linked statically into each DLL.
set(CMAKE_C_COMPILER ${QEL900_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL900_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL900_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QEL900_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
