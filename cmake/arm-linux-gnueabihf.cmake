# Cross build for the handset: 32-bit ARM Linux with Debian's cross compiler.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Test programs run on this host under qemu user-mode emulation (Debian's qemu-user), both
# when CTest discovers their cases and when it runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(ARM_SYSROOT /usr/arm-linux-gnueabihf)

# The cross compiler's own sysroot already holds the ARM C library; search only there for
# target files, and only on the host for programs.
set(CMAKE_FIND_ROOT_PATH ${ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 64-bit file offsets, as the handset's C library has for directory entries: under
# emulation the host kernel hands out 64-bit directory positions, which the 32-bit
# readdir of this C library would reject with EOVERFLOW.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -L ${ARM_SYSROOT})
