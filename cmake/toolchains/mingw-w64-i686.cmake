# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix thread model):
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
# The queue needs SSE2 (its 16-byte Count load; start-up refuses a processor
# without it), so the build may use it everywhere: SSE arithmetic instead of
# the x87's. Windows guarantees a 32-bit thread only 4-byte stack alignment;
# functions that keep SSE values on the stack realign it themselves.
set(RB_MINGW_TRIPLE i686-w64-mingw32)
set(RB_WINE /usr/lib/wine/wine)
#
# Large-address-aware: on 64-bit Windows the process gets 4 GB of address
# space instead of 2, room for a queue of 100 million values (800 MB in one
# block). The queue's 32-bit offsets do not care where the block lies.
set(RB_MINGW_FLAGS "-msse2 -mfpmath=sse -mstackrealign")
set(RB_MINGW_LINK_FLAGS "-Wl,--large-address-aware")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
