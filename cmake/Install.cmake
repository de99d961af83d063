# What `cmake --install` puts where, and the Debian package built from the same rules.
#
# Under the install prefix P:
#   P/bin/velunora                                     the standalone application
#   P/bin/velunora-render                              the offline renderer
#   P/share/applications/velunora.desktop              its desktop entry (Exec is P/bin/velunora)
#   P/share/icons/hicolor/NxN/apps/velunora.png        its icon, drawn from the logo
#   P/share/doc/velunora/                              the embedded font's licence, the copyright
#                                                      file and the changelog (InstallDocs.cmake)
#   P/share/man/man1/                                  the manual pages (InstallDocs.cmake)
#   P/share/velunora/presets/<name>.state              the factory presets, for the standalone
# and the plug-in bundles (the LV2 factory presets inside theirs) and the VST3 factory presets
# where hosts look for them:
#   P is ~/.local (the default)    -> ~/.lv2/Velunora.lv2 and ~/.vst3/Velunora.vst3
#                                     (any HOME/.local: HOME/.lv2 and HOME/.vst3),
#                                     ~/.vst3/presets/Velunora/Velunora/<label>.vstpreset
#   any other P (/usr, /usr/local) -> P/lib/lv2/Velunora.lv2 and P/lib/vst3/Velunora.vst3,
#                                     P/share/vst3/presets/Velunora/Velunora/<label>.vstpreset
# The bundle rule is applied when installing, not when configuring, so `--prefix` and the
# package (P = /usr) follow it. VELUNORA_LV2_DIR and VELUNORA_VST3_DIR replace it with a fixed
# folder (absolute, or relative to P).

include_guard(GLOBAL)

if(NOT VELUNORA_BUILD_PLUGIN)
    return()
endif()

include(GNUInstallDirs)

# Installing needs no root unless a prefix says otherwise: ~/.local is where a user's programs,
# desktop entries and icons live, and the bundles then go to the user's plug-in folders.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

# `cmake --install` never builds; with this, neither do `make install` and cpack, so packaging a
# build needs only the targets the package holds (scripts/package.sh builds those), not the
# tests and benchmarks of "all".
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VELUNORA_LV2_DIR "" CACHE PATH "Folder for the LV2 bundle (empty: ~/.lv2 for the prefix ~/.local, else PREFIX/lib/lv2)")
set(VELUNORA_VST3_DIR "" CACHE PATH "Folder for the VST3 bundle (empty: ~/.vst3 for the prefix ~/.local, else PREFIX/lib/vst3)")

install(PROGRAMS "$<TARGET_FILE:Velunora_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME velunora)
install(TARGETS velunora-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES resources/fonts/VLPGothic-LICENSE.txt DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/velunora")
if(VELUNORA_STANDALONE_PRESET_FILES)
    install(FILES ${VELUNORA_STANDALONE_PRESET_FILES} DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/velunora/presets")
endif()

# Desktop icons: the logo scaled to the sizes icon themes ask for, at build time, so only the
# logo itself is kept in the repository.
set(VELUNORA_ICON_SIZES 32 48 64 128 256 512)
# Debian's interpreter first: the scripts use Debian's Python packages, which an interpreter
# earlier on PATH (a pyenv or a virtual environment) may not see.
find_program(VELUNORA_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELUNORA_PYTHON NAMES python3)
set(velunoraHavePil FALSE)
if(VELUNORA_PYTHON)
    execute_process(COMMAND "${VELUNORA_PYTHON}" -c "import PIL" RESULT_VARIABLE pilResult OUTPUT_QUIET ERROR_QUIET)
    if(pilResult EQUAL 0)
        set(velunoraHavePil TRUE)
    endif()
endif()

if(velunoraHavePil)
    set(velunoraIconDir "${CMAKE_BINARY_DIR}/icons")
    set(velunoraIcons "")
    foreach(size IN LISTS VELUNORA_ICON_SIZES)
        list(APPEND velunoraIcons "${velunoraIconDir}/${size}x${size}/velunora.png")
        install(FILES "${velunoraIconDir}/${size}x${size}/velunora.png"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_command(OUTPUT ${velunoraIcons}
        COMMAND "${VELUNORA_PYTHON}" "${CMAKE_SOURCE_DIR}/scripts/make_icons.py"
            "${CMAKE_SOURCE_DIR}/resources/velunora_transparent.png" "${velunoraIconDir}" ${VELUNORA_ICON_SIZES}
        DEPENDS scripts/make_icons.py resources/velunora_transparent.png
        COMMENT "Scaling the logo to desktop icons"
        VERBATIM)
    add_custom_target(velunora_icons ALL DEPENDS ${velunoraIcons})
else()
    # Desktops accept an icon of any size from pixmaps; the themes' size folders would not.
    message(WARNING "python3 with PIL (python3-pil) not found: the logo is installed unscaled as the desktop icon")
    install(FILES resources/velunora_transparent.png DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/pixmaps" RENAME velunora.png)
    add_custom_target(velunora_icons) # nothing to make; scripts/package.sh names it either way
endif()

# The bundles and the desktop entry depend on the prefix as it is when installing.
install(CODE "
    set(velunoraLv2Bundle \"$<GENEX_EVAL:$<TARGET_PROPERTY:Velunora_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>\")
    set(velunoraVst3Bundle \"$<GENEX_EVAL:$<TARGET_PROPERTY:Velunora_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\")
    set(velunoraLv2Dir \"${VELUNORA_LV2_DIR}\")
    set(velunoraVst3Dir \"${VELUNORA_VST3_DIR}\")
    set(velunoraDesktopTemplate \"${CMAKE_SOURCE_DIR}/resources/velunora.desktop.in\")
    set(velunoraDesktopFile \"${CMAKE_BINARY_DIR}/velunora.desktop\")
    set(velunoraBinDir \"${CMAKE_INSTALL_BINDIR}\")
    set(velunoraDataDir \"${CMAKE_INSTALL_DATAROOTDIR}\")
    set(velunoraStrip \"${CMAKE_STRIP}\")
    set(velunoraVst3Presets \"${VELUNORA_VST3_PRESET_FILES}\")
    set(velunoraVst3PresetSubdir \"${VELUNORA_VST3_PRESET_SUBDIR}\")
")
install(CODE [[
    # Normalised (no "..", "//" or trailing slash), so its last name and its parent read right.
    cmake_path(SET velunoraPrefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
    string(REGEX REPLACE "(.)/$" "\\1" velunoraPrefix "${velunoraPrefix}")

    # Hosts search ~/.lv2 and ~/.vst3 for a user's plug-ins and PREFIX/lib/lv2, PREFIX/lib/vst3
    # for /usr and /usr/local; a user's ~/.local/lib/lv2 is searched by none of them. A prefix
    # named .local is taken for a home's, whoever runs the install.
    cmake_path(GET velunoraPrefix FILENAME velunoraPrefixName)
    cmake_path(GET velunoraPrefix PARENT_PATH velunoraHome)

    set(velunoraStripped "")
    foreach(format lv2 vst3)
        if(format STREQUAL "lv2")
            set(dir "${velunoraLv2Dir}")
            set(bundle "${velunoraLv2Bundle}")
        else()
            set(dir "${velunoraVst3Dir}")
            set(bundle "${velunoraVst3Bundle}")
        endif()
        if(dir STREQUAL "")
            if(velunoraPrefixName STREQUAL ".local")
                set(dir "${velunoraHome}/.${format}")
            else()
                set(dir "${velunoraPrefix}/lib/${format}")
            endif()
        elseif(NOT IS_ABSOLUTE "${dir}")
            set(dir "${velunoraPrefix}/${dir}")
        endif()
        file(INSTALL DESTINATION "${dir}" TYPE DIRECTORY FILES "${bundle}" USE_SOURCE_PERMISSIONS)
        get_filename_component(bundleName "${bundle}" NAME)
        file(GLOB_RECURSE bundleLibraries "$ENV{DESTDIR}${dir}/${bundleName}/*.so")
        list(APPEND velunoraStripped ${bundleLibraries})
    endforeach()

    # The VST3 factory presets go where hosts look for a plug-in's presets: ~/.vst3/presets for a
    # user, /usr/share/vst3/presets and /usr/local/share/vst3/presets for the system.
    if(velunoraVst3Presets)
        if(velunoraPrefixName STREQUAL ".local")
            set(dir "${velunoraHome}/.vst3/presets/${velunoraVst3PresetSubdir}")
        else()
            set(dir "${velunoraPrefix}/${velunoraDataDir}/vst3/presets/${velunoraVst3PresetSubdir}")
        endif()
        file(INSTALL DESTINATION "${dir}" TYPE FILE FILES ${velunoraVst3Presets})
    endif()

    # `cmake --install --strip` and the package strip what install(TARGETS) does not reach: the
    # bundles' libraries and the standalone, which is installed under a name of its own.
    if(CMAKE_INSTALL_DO_STRIP AND velunoraStrip)
        foreach(binary IN LISTS velunoraStripped ITEMS "$ENV{DESTDIR}${velunoraPrefix}/${velunoraBinDir}/velunora")
            execute_process(COMMAND "${velunoraStrip}" --strip-unneeded "${binary}" RESULT_VARIABLE stripResult)
            if(NOT stripResult EQUAL 0)
                message(FATAL_ERROR "cannot strip ${binary}")
            endif()
        endforeach()
    endif()

    # The entry names the installed program by its full path, so it starts from a menu even
    # when PREFIX/bin is not on the session's PATH (~/.local/bin often is not).
    set(VELUNORA_EXEC "${velunoraPrefix}/${velunoraBinDir}/velunora")
    configure_file("${velunoraDesktopTemplate}" "${velunoraDesktopFile}" @ONLY)
    file(INSTALL DESTINATION "${velunoraPrefix}/${velunoraDataDir}/applications" TYPE FILE FILES "${velunoraDesktopFile}")
]])

include("${CMAKE_CURRENT_LIST_DIR}/InstallDocs.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Package.cmake")
