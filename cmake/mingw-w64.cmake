# Cross-compiling the Windows program with MinGW-w64 (x86-64, POSIX threads).
# The static libraries come from scripts/windows-libs.sh: pass their prefix
# as IW_WINDOWS_PREFIX (a cache setting or an environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

if(NOT IW_WINDOWS_PREFIX AND DEFINED ENV{IW_WINDOWS_PREFIX})
  set(IW_WINDOWS_PREFIX $ENV{IW_WINDOWS_PREFIX})
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IW_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${IW_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Our own code is optimised for size: the time goes to the libraries (crypto,
# compression) and to waiting, so -Os moves nothing measurably (the link's
# throughput under Wine was the same as with -O3) while the program is 1 MB
# smaller, holds less when idle, and compiles in a quarter less time.
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "C++ flags of the Release build")
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "C flags of the Release build")
