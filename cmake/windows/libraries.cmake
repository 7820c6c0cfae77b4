# The Windows program's libraries: static builds from scripts/windows-libs.sh,
# found under the toolchain's find root (IW_WINDOWS_PREFIX). They get the same
# target names as the Linux packages, so the rest of the build is shared.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# name: the imported target; libs: static libraries in link order.
function(iw_static_target name)
  add_library(${name} INTERFACE IMPORTED)
  foreach(lib IN LISTS ARGN)
    find_library(IW_LIB_${lib} NAMES lib${lib}.a REQUIRED)
    target_link_libraries(${name} INTERFACE ${IW_LIB_${lib}})
  endforeach()
endfunction()
iw_static_target(PkgConfig::LIBARCHIVE archive)
target_compile_definitions(PkgConfig::LIBARCHIVE INTERFACE LIBARCHIVE_STATIC)
iw_static_target(PkgConfig::LIBZIP zip)
iw_static_target(PkgConfig::SSH2 ssh2)
foreach(t LIBARCHIVE LIBZIP SSH2)
  target_link_libraries(PkgConfig::${t} INTERFACE OpenSSL::Crypto /usr/x86_64-w64-mingw32/lib/libz.a bcrypt
    crypt32 advapi32 ws2_32)
endforeach()
# Downloads go through WinHTTP: no TLS library is linked.
add_library(OpenSSL::SSL INTERFACE IMPORTED)
