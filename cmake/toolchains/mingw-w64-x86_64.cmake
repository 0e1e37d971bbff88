# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which std::thread needs):
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(RB_MINGW_TRIPLE x86_64-w64-mingw32)
set(RB_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
