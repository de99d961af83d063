# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged package, after the install rules have
# stripped the binaries' symbols: removes the sections Debian's dh_strip removes as well, the
# compilers' version notes (.comment) and the bare .note section, which nothing reads at run time
# (lintian: binary-has-unneeded-section). The build ID and ABI notes (.note.*) stay.
#
# Expects CPACK_VELUNORA_STRIP (the strip program) and the staging folder cpack provides.

foreach(candidate IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    if(candidate AND IS_DIRECTORY "${candidate}")
        set(stagingDir "${candidate}")
        break()
    endif()
endforeach()
if(NOT stagingDir)
    message(FATAL_ERROR "PackageStrip: cpack named no staging folder")
endif()
if(NOT CPACK_VELUNORA_STRIP)
    message(FATAL_ERROR "PackageStrip: no strip program (CPACK_VELUNORA_STRIP)")
endif()

file(GLOB_RECURSE stagedFiles LIST_DIRECTORIES FALSE "${stagingDir}/*")
set(count 0)
foreach(path IN LISTS stagedFiles)
    if(IS_SYMLINK "${path}")
        continue()
    endif()
    file(READ "${path}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46") # "\x7fELF"
        continue()
    endif()
    execute_process(COMMAND "${CPACK_VELUNORA_STRIP}" --remove-section=.comment --remove-section=.note "${path}"
        RESULT_VARIABLE stripResult)
    if(NOT stripResult EQUAL 0)
        message(FATAL_ERROR "PackageStrip: cannot strip ${path}")
    endif()
    math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "PackageStrip: no binaries in ${stagingDir}")
endif()
message(STATUS "PackageStrip: .comment and .note removed from ${count} binaries")
