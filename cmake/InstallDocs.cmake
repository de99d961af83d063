# The documents installed beside the programs, under the install prefix P:
#   P/share/doc/velunora/copyright            what the binaries are made of and under which licences
#                                             (machine-readable, Debian's copyright format 1.0)
#   P/share/doc/velunora/changelog.gz         the release history; the name of a package that is its
#                                             own upstream (the version has no Debian revision)
#   P/share/man/man1/velunora.1.gz            the standalone application's manual page
#   P/share/man/man1/velunora-render.1.gz     the renderer's, written from its --help and --version
#                                             (scripts/help_to_man.py), so it says what the built
#                                             program says
# All are compressed with `gzip -9n` as Debian's tools do: no name or time stamp inside, so the same
# sources give the same bytes. Target velunora_docs makes them (part of "all"; scripts/package.sh
# names it).

include_guard(GLOBAL)

set(velunoraDocDir "${CMAKE_BINARY_DIR}/doc")
set(velunoraManDir "${velunoraDocDir}/man1")
file(MAKE_DIRECTORY "${velunoraManDir}")

install(FILES resources/package/copyright DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/velunora")

find_program(VELUNORA_GZIP gzip)
if(NOT VELUNORA_GZIP)
    message(WARNING "gzip not found: no manual pages and no changelog are installed")
    add_custom_target(velunora_docs)
    return()
endif()

# gzip -9n FILE.gz from FILE, FILE kept.
function(velunora_gzip source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${VELUNORA_GZIP}" -9 -n -k -f "${source}"
        DEPENDS "${source}" ${ARGN}
        COMMENT "Compressing ${output}"
        VERBATIM)
endfunction()

set(velunoraDocs "${velunoraDocDir}/changelog.gz" "${velunoraManDir}/velunora.1.gz")

configure_file(resources/package/changelog "${velunoraDocDir}/changelog" COPYONLY)
velunora_gzip("${velunoraDocDir}/changelog" "${velunoraDocDir}/changelog.gz")
install(FILES "${velunoraDocDir}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/velunora")

configure_file(resources/man/velunora.1.in "${velunoraManDir}/velunora.1" @ONLY)
velunora_gzip("${velunoraManDir}/velunora.1" "${velunoraManDir}/velunora.1.gz")
install(FILES "${velunoraManDir}/velunora.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The renderer's page is written from what the built renderer prints (scripts/help_to_man.py), so
# it needs the renderer to run on the build machine, and python3 (found by Install.cmake).
if(VELUNORA_PYTHON AND NOT CMAKE_CROSSCOMPILING)
    set(velunoraRenderMan "${velunoraManDir}/velunora-render.1")
    add_custom_command(OUTPUT "${velunoraRenderMan}"
        COMMAND "${VELUNORA_PYTHON}" "${CMAKE_SOURCE_DIR}/scripts/help_to_man.py" "$<TARGET_FILE:velunora-render>"
            "--summary=render voice files through Velunora offline"
            "--changelog=${CMAKE_SOURCE_DIR}/resources/package/changelog"
            "--see-also=.BR velunora (1)" "--output=${velunoraRenderMan}"
        DEPENDS velunora-render scripts/help_to_man.py resources/package/changelog
        COMMENT "Writing the renderer's manual page from its --help"
        VERBATIM)
    velunora_gzip("${velunoraRenderMan}" "${velunoraRenderMan}.gz")
    list(APPEND velunoraDocs "${velunoraRenderMan}.gz")
    install(FILES "${velunoraRenderMan}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
elseif(CMAKE_CROSSCOMPILING)
    message(STATUS "Velunora: cross build, so no manual page for velunora-render (it is written from the program's --help)")
else()
    message(WARNING "python3 not found: velunora-render gets no manual page")
endif()

add_custom_target(velunora_docs ALL DEPENDS ${velunoraDocs})
