# Cross build for the handset: 32-bit ARM Linux with Debian's cross compiler.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Test programs run on this host under qemu user-mode emulation (Debian's qemu-user), both
# when CTest discovers their cases and when it runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT_DIR /usr/arm-linux-gnueabihf)

# The cross compiler's own sysroot already holds the ARM C library; search only there for
# target files, and only on the host for programs.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm -L ${CMAKE_SYSROOT_DIR})
