# Cross build for Windows x86-64 with Debian's MinGW-w64. The posix-thread
# compilers are required: the win32-thread ones have no std::thread or
# std::mutex, which GoogleTest and the framework need.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vek_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vek_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vek_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vek_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vek_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs through Wine.
find_program(VEK_WINE_PROGRAM NAMES wine64 wine)
if(VEK_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEK_WINE_PROGRAM})
endif()

# GoogleTest is built from Debian's sources for this target.
set(VEK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the cross target")
