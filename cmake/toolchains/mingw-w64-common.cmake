# Shared part of the MinGW-w64 toolchain files; they set RB_MINGW_TRIPLE,
# RB_WINE and, where needed, RB_MINGW_FLAGS and RB_MINGW_LINK_FLAGS before
# including this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${RB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RB_MINGW_TRIPLE}-windres)

set(CMAKE_C_FLAGS_INIT "${RB_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${RB_MINGW_FLAGS}")
# Static runtime: the programs run without libstdc++, libgcc and
# libwinpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${RB_MINGW_LINK_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/${RB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RB_WINE})

# Debian has neither Qt nor Google Benchmark for MinGW: the window and the
# benchmark programs are left out of these builds (see README).
set(RB_BUILD_GUI OFF CACHE BOOL "Build the Qt window program")
set(RB_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
