# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), against the arm64 libraries of Debian's multiarch
# (libgtest-dev:arm64, libtbb-dev:arm64; scripts/deps_aarch64.sh installs
# them):
#   cmake -S . -B build/aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# The programs run under qemu-user (ctest starts them through it), which
# finds their loader and libraries in the multiarch folders of this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Packages: the arm64 ones under /usr/lib/aarch64-linux-gnu, the
# header-only ones (Boost, CLI11, nlohmann-json, atomic_queue, moodycamel)
# under /usr/include and /usr/share; never a library of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake /lib/x86_64-linux-gnu)

# ctest runs the test programs under qemu-user.
find_program(RB_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RB_QEMU_AARCH64})

# Debian has Qt and Google Benchmark for arm64 too, but the cross build is
# for the queue: its tests, rbbench and rbsoak.
set(RB_BUILD_GUI OFF CACHE BOOL "Build the Qt window program")
set(RB_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")

