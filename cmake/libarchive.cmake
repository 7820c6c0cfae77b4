# libarchive for the Linux program: our static build with tar, pax and gzip
# only (scripts/libarchive.sh, run here; it builds nothing when nothing
# changed), as the Windows program's. The target is PkgConfig::LIBARCHIVE, as
# on Windows.
set(IW_LIBARCHIVE_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/libarchive.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${IW_LIBARCHIVE_SCRIPT}
  ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh)
# Built with the system's C compiler whatever this build uses: it is plain C
# and needs no sanitizer of its own.
execute_process(COMMAND env -u CC ${IW_LIBARCHIVE_SCRIPT}
  OUTPUT_VARIABLE IW_LIBARCHIVE_OUT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*\n" "" IW_LIBARCHIVE_PREFIX "${IW_LIBARCHIVE_OUT}")
message(STATUS "libarchive: ${IW_LIBARCHIVE_PREFIX}")
find_package(ZLIB REQUIRED)
add_library(PkgConfig::LIBARCHIVE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES IMPORTED_LOCATION ${IW_LIBARCHIVE_PREFIX}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${IW_LIBARCHIVE_PREFIX}/include)
target_link_libraries(PkgConfig::LIBARCHIVE INTERFACE ZLIB::ZLIB)
