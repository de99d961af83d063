# Linux on 64-bit Arm (aarch64), cross-compiled on a Debian x86-64 machine with Debian's
# g++-aarch64-linux-gnu and the multiarch :arm64 development packages, run under qemu's user-mode
# emulation. scripts/build-arm64.sh installs all of it and configures with this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: the Arm libraries live beside the machine's own, in /usr/lib/aarch64-linux-gnu, so the
# machine's root is the search root and the library architecture picks the Arm folders.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The framework's CMake package is the machine's own (its juceaide is a build tool that runs here),
# found through JUCE_DIR; every other package must be the Arm one.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT JUCE_DIR)
    set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "The framework's CMake package (the build machine's)")
endif()

# pkg-config reads only the Arm .pc files (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# CTest runs the tests through the emulator, and the tests start the programs they run as child
# processes through it too (tests/CMakeLists.txt). The :arm64 C and C++ runtimes are installed
# beside the machine's own, where the emulated loader looks for them by default. Do not add
# "-L /usr/aarch64-linux-gnu": that mixes the cross toolchain's loader with the multiarch C
# library, and threads and forked children then never finish.
find_program(VELUNORA_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static)
if(VELUNORA_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VELUNORA_QEMU_AARCH64}")
endif()
