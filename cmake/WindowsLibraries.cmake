# The Windows build's codec and image libraries, as the framework's Windows sources need them.
#
# Debian's JUCE leaves its bundled zlib, libpng, libjpeg, FLAC and Ogg Vorbis out of the modules
# and includes the system headers instead; on Windows nothing declares the libraries, so they are
# linked here, into velunora_codecs. They are the static libraries that
# scripts/build-windows-libraries.sh builds into VELUNORA_WINDOWS_LIBRARIES (zlib comes from
# libz-mingw-w64-dev), found through their pkg-config files.

include_guard(GLOBAL)

if(NOT VELUNORA_WINDOWS_LIBRARIES OR NOT EXISTS "${VELUNORA_WINDOWS_LIBRARIES}/lib/pkgconfig")
    message(FATAL_ERROR "VELUNORA_WINDOWS_LIBRARIES (${VELUNORA_WINDOWS_LIBRARIES}) holds no libraries: "
        "run scripts/build-windows.sh, or pass the prefix scripts/build-windows-libraries.sh prints")
endif()

# pkg-config's results and the libraries found from them are cached; when the build is pointed
# at another prefix (new library versions), they are looked up again.
if(NOT "${VELUNORA_WINDOWS_LIBRARIES}" STREQUAL "${VELUNORA_WINDOWS_LIBRARIES_LOOKED_UP}")
    get_cmake_property(cached CACHE_VARIABLES)
    foreach(variable IN LISTS cached)
        if(variable MATCHES "^(__pkg_config_checked_|pkgcfg_lib_)VELUNORA_(WIN_|EBUR128)")
            unset(${variable} CACHE)
        endif()
    endforeach()
    set(VELUNORA_WINDOWS_LIBRARIES_LOOKED_UP "${VELUNORA_WINDOWS_LIBRARIES}" CACHE INTERNAL "")
endif()

# Everything is linked statically, so only archives will do: MinGW's own folder also holds
# zlib's import library, which would make the programs need zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# One pkg-config target per library, linked in this order: a static library must come before the
# libraries it uses (vorbisenc and vorbisfile before vorbis, vorbis before ogg, libpng before
# zlib), because the linker reads each archive once.
set(velunoraWindowsCodecs flac vorbisenc vorbisfile vorbis ogg libpng16 libjpeg zlib)
foreach(module IN LISTS velunoraWindowsCodecs)
    string(TOUPPER "VELUNORA_WIN_${module}" prefix)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
    target_link_libraries(velunora_codecs INTERFACE PkgConfig::${prefix})
endforeach()

# libFLAC's headers declare its functions as DLL imports unless told the library is static.
target_compile_definitions(velunora_codecs INTERFACE FLAC__NO_DLL)
