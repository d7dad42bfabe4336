# Cross-build for 64-bit Windows with mingw-w64 (posix threads, so std::thread and std::mutex
# work); the tests run through Wine.
#
#   cmake -S . -B build/mingw -G Ninja --toolchain cmake/toolchain-mingw-w64.cmake
#
# Debian: apt-get install g++-mingw-w64-x86-64-posix wine wine64 googletest

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_prefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_mingw_prefix}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw_prefix}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw_prefix}-windres)
find_program(CMAKE_AR NAMES ${_mingw_prefix}-gcc-ar-posix ${_mingw_prefix}-ar)
find_program(CMAKE_RANLIB NAMES ${_mingw_prefix}-gcc-ranlib-posix ${_mingw_prefix}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime (libgcc, libstdc++, winpthread): the programs need nothing but the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs every built program, and gtest_discover_tests lists the tests, through Wine, whose
# own diagnostics would otherwise mix with the programs' output.
find_program(AUTO_PICK_WINE NAMES wine wine64 REQUIRED)
find_program(AUTO_PICK_ENV NAMES env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${AUTO_PICK_ENV} WINEDEBUG=-all ${AUTO_PICK_WINE})
# Test executables are listed when CTest starts rather than after each link, so the build itself
# never waits on Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
