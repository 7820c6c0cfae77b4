# The Linux program's libssh2 and libarchive: static builds from Debian's
# source packages by scripts/linux-libs.sh (run here; it builds nothing when
# nothing changed), as the Windows program's are. They get the same target
# names as the Windows build's, so the rest of the build is shared.
set(IW_LINUX_LIBS_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/linux-libs.sh)
file(GLOB IW_LIBSSH2_PATCHES ${CMAKE_SOURCE_DIR}/third_party/libssh2/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${IW_LINUX_LIBS_SCRIPT}
  ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${IW_LIBSSH2_PATCHES})
# Built with the system's C compiler whatever this build uses: they are plain
# C and need no sanitizer of their own.
execute_process(COMMAND env -u CC ${IW_LINUX_LIBS_SCRIPT}
  OUTPUT_VARIABLE IW_LINUX_LIBS_OUT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*\n" "" IW_LINUX_PREFIX "${IW_LINUX_LIBS_OUT}")
message(STATUS "libssh2 and libarchive: ${IW_LINUX_PREFIX}")
find_package(ZLIB REQUIRED)
add_library(PkgConfig::SSH2 STATIC IMPORTED)
set_target_properties(PkgConfig::SSH2 PROPERTIES IMPORTED_LOCATION ${IW_LINUX_PREFIX}/lib/libssh2.a
  INTERFACE_INCLUDE_DIRECTORIES ${IW_LINUX_PREFIX}/include)
target_link_libraries(PkgConfig::SSH2 INTERFACE OpenSSL::Crypto)
add_library(PkgConfig::LIBARCHIVE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES IMPORTED_LOCATION ${IW_LINUX_PREFIX}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${IW_LINUX_PREFIX}/include)
target_link_libraries(PkgConfig::LIBARCHIVE INTERFACE ZLIB::ZLIB)
