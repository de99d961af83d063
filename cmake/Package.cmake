# The Debian package: the install rules of Install.cmake with the prefix /usr, so the bundles
# land in /usr/lib/lv2 and /usr/lib/vst3, the programs in /usr/bin and the desktop entry in
# /usr/share/applications. scripts/package.sh builds it with cpack.

include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velunora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Velunora)
set(CPACK_PACKAGE_CONTACT "Velunora <hello@velunora.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice processor: LV2 and VST3 plug-in, standalone application, renderer")
# Debian's control file takes description lines of at most 80 columns (cpack indents each by one).
set(CPACK_PACKAGE_DESCRIPTION "Velunora runs one voice through an input conditioner, a bus compressor, a
tone tilt, an oversampled tube saturation and an output limiter.
This package holds the LV2 and VST3 plug-ins, the standalone application (ALSA
and JACK) with its desktop entry, and velunora-render, which processes voice
files offline.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velunora.audio")

# The install rules choose the plug-in folders from the install prefix, so the staging folder
# goes in DESTDIR and the prefix stays /usr (it is also written into the desktop entry).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES TRUE)
# After stripping, the staged binaries also lose the sections Debian's dh_strip removes.
set(CPACK_VELUNORA_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake")

# Libraries the binaries link (their NEEDED entries) are computed by dpkg-shlibdeps. The framework
# opens a few more with dlopen, which no tool can see: X11 and its extension library for every
# window (without them the standalone cannot start and no editor opens), the cursor, screen and
# resolution extensions for comfort, and libjack for the standalone's JACK device type.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libjack-jackd2-0 | libjack-0.125")

include(CPack)
