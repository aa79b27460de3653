# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, POSIX threads).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DQUORVEL_WIN_DEPS=build-win/deps
#
# QUORVEL_WIN_DEPS holds what Debian has no mingw package for: openssl/ with
# include/ and lib/libcrypto.a, lib/libssl.a (scripts/build-openssl-mingw
# makes them).
# Everything is linked statically, so the programs need no DLLs but the
# system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUORVEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)

set(QUORVEL_WIN_DEPS "" CACHE PATH "Cross-built dependencies (openssl/ inside)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLE})
if(QUORVEL_WIN_DEPS)
  get_filename_component(_quorvel_deps "${QUORVEL_WIN_DEPS}" ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_quorvel_deps}/openssl")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only: zlib's import library would make the programs need
# zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS TRUE)
