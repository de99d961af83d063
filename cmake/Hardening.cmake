# Hardening of every binary built on Linux, the shipped programs and plug-ins among them, as
# Debian builds its own packages (dpkg-buildflags with hardening=+all, less PIE, which the
# compilers already make by default):
#   - libc calls whose buffer size the compiler knows are checked at run time (_FORTIFY_SOURCE=2,
#     which needs optimisation, so Debug builds go without it);
#   - functions with arrays or addresses of locals get a stack canary;
#   - relocations are read-only and bound at start-up (relro, now), so no GOT entry stays writable.
# None of these touches floating-point arithmetic: the renders are bit-identical with and without
# them (scripts/compare-renders.sh on the settings table). `hardening-check` (devscripts) or
# `lintian -I` on the package shows them.
#
# Sanitizer builds keep their instrumentation alone (the fortified calls would hide accesses from
# AddressSanitizer's own checks). Cross builds for other systems (Windows) leave it out: their
# toolchains need extra libraries for it. VELUNORA_HARDENING=OFF turns it off.

include_guard(GLOBAL)

option(VELUNORA_HARDENING "Build with fortified libc calls, stack protector and full RELRO (Linux)" ON)

if(VELUNORA_HARDENING AND VELUNORA_SANITIZE STREQUAL "" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # A level chosen in the flags of the build (CFLAGS from dpkg-buildflags, say) is kept; otherwise
    # any level the compiler predefines is replaced, without a redefinition warning.
    if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" MATCHES "_FORTIFY_SOURCE")
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    add_compile_options(-fstack-protector-strong)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
    message(STATUS "Velunora: hardened build (_FORTIFY_SOURCE=2, -fstack-protector-strong, -z relro -z now)")
endif()
