# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain (posix thread model).
# Tests run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${TARNWICK_MINGW_TRIPLE}-windres)

# Libraries, headers and CMake packages come only from the mingw-w64 sysroot and from the
# prefixes the project adds in front of this list (cmake/Dependencies.cmake puts the
# cross-compiled dependency prefix first); build tools come from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_MINGW_TRIPLE})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows program is linked fully statically. The mingw-w64 sysroot holds both libz.a
# and the import library libz.dll.a, and FindZLIB would pick the import library (a
# dependency on zlib1.dll) unless told otherwise.
set(ZLIB_USE_STATIC_LIBS ON)

# Test executables (ctest, gtest_discover_tests) are started through Wine.
get_filename_component(TARNWICK_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWICK_WINE_RUN}")
