# aarch64-linux-gnu.cmake - the ARM64 Linux build with Debian's cross compilers:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -S . -B build-arm64
# With qemu-user installed, ctest in that build runs every test under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The sysroot that Debian's cross packages install: the ARM64 C and C++ runtimes.
set(VESTRAL_ARM64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${VESTRAL_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu's user-mode emulator runs the ARM64 executables, finding their dynamic loader and
# libraries in the sysroot (-L).
find_program(VESTRAL_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(VESTRAL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESTRAL_QEMU_AARCH64} -L ${VESTRAL_ARM64_SYSROOT})
endif()
