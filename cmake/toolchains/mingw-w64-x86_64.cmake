# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# POSIX threading model, which std::thread and std::mutex need).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DVELUNORA_WINDOWS_LIBRARIES=<prefix of the Windows codec and image libraries>
#
# scripts/build-windows.sh builds that prefix and runs this.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VELUNORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELUNORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELUNORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELUNORA_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW-w64 tree and the prefix of the libraries built for
# Windows; programs (pkg-config, juceaide) from the build machine. Packages are searched on both,
# since the framework's CMake package is installed for the build machine and serves the cross
# build as it is: its juceaide runs here and only generates sources.
set(CMAKE_FIND_ROOT_PATH /usr/${VELUNORA_MINGW_TRIPLE} ${VELUNORA_WINDOWS_LIBRARIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "The framework's CMake package (the build machine's)")

# Everything linked in, the compiler's runtime included, so the programs and the plug-in import
# only the DLLs every Windows has. Only the link flags change: CMake's default list of Win32
# system libraries stays in CMAKE_<LANG>_STANDARD_LIBRARIES.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config reads only the Windows libraries' .pc files, never the build machine's.
if(VELUNORA_WINDOWS_LIBRARIES)
    set(ENV{PKG_CONFIG_LIBDIR} "${VELUNORA_WINDOWS_LIBRARIES}/lib/pkgconfig:/usr/${VELUNORA_MINGW_TRIPLE}/lib/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VELUNORA_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Try-compiles (and the libraries' own builds) see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELUNORA_WINDOWS_LIBRARIES)

# Windows programs that CTest runs directly (the GoogleTest suite) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run.sh")
