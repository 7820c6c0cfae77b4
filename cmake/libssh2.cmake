# libssh2 for the Linux program: our static build of 1.11 with the patches of
# third_party/libssh2/ (scripts/libssh2.sh, run here; it builds nothing when
# nothing changed), the same source as the Windows program's. The target is
# PkgConfig::SSH2, as on Windows.
set(IW_LIBSSH2_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/libssh2.sh)
file(GLOB IW_LIBSSH2_PATCHES ${CMAKE_SOURCE_DIR}/third_party/libssh2/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${IW_LIBSSH2_SCRIPT}
  ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${IW_LIBSSH2_PATCHES})
# Built with the system's C compiler whatever this build uses: it is plain C
# and needs no sanitizer of its own.
execute_process(COMMAND env -u CC ${IW_LIBSSH2_SCRIPT}
  OUTPUT_VARIABLE IW_LIBSSH2_OUT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*\n" "" IW_LIBSSH2_PREFIX "${IW_LIBSSH2_OUT}")
message(STATUS "libssh2: ${IW_LIBSSH2_PREFIX}")
add_library(PkgConfig::SSH2 STATIC IMPORTED)
set_target_properties(PkgConfig::SSH2 PROPERTIES IMPORTED_LOCATION ${IW_LIBSSH2_PREFIX}/lib/libssh2.a
  INTERFACE_INCLUDE_DIRECTORIES ${IW_LIBSSH2_PREFIX}/include)
target_link_libraries(PkgConfig::SSH2 INTERFACE OpenSSL::Crypto)
