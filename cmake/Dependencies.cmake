# Third-party libraries. Native builds use Debian's packages; the Windows build uses the
# same libraries cross-compiled by scripts/build-windows-deps.sh into TARNWICK_DEPS_PREFIX.
if(CMAKE_CROSSCOMPILING)
  set(TARNWICK_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-compiled libraries")
  if(NOT TARNWICK_DEPS_PREFIX)
    message(FATAL_ERROR "TARNWICK_DEPS_PREFIX is not set: run scripts/build-windows-deps.sh first")
  endif()
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_DEPS_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${TARNWICK_DEPS_PREFIX}")
  # Header-only libraries come from the build machine's Debian packages.
  set(TARNWICK_HOST_INCLUDE_DIR "${TARNWICK_DEPS_PREFIX}/host-include")
endif()

find_package(Threads REQUIRED)

# nlohmann-json: header-only.
if(CMAKE_CROSSCOMPILING)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${TARNWICK_HOST_INCLUDE_DIR}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()

# utf8proc: Unicode character classes.
find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
if(TARNWICK_STATIC_RUNTIME)
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc REQUIRED)
else()
  find_library(UTF8PROC_LIBRARY NAMES utf8proc REQUIRED)
endif()
add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
set_target_properties(utf8proc::utf8proc PROPERTIES IMPORTED_LOCATION "${UTF8PROC_LIBRARY}"
                                                    INTERFACE_INCLUDE_DIRECTORIES "${UTF8PROC_INCLUDE_DIR}")
if(CMAKE_CROSSCOMPILING)
  set_property(TARGET utf8proc::utf8proc PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
endif()

if(TARNWICK_TESTS)
  find_package(GTest REQUIRED)
endif()

# yaml-cpp: YAML reading and writing. A native build can take the static, profile-guided
# library of scripts/build-yaml-cpp.sh instead of Debian's shared one (the linux-release
# preset does, for the importer's speed).
set(TARNWICK_YAML_CPP_PREFIX "" CACHE PATH "Prefix of the yaml-cpp built by scripts/build-yaml-cpp.sh (empty: the system's)")
if(TARNWICK_YAML_CPP_PREFIX AND NOT CMAKE_CROSSCOMPILING)
  # A folder cached by an earlier configuration without the prefix would win over PATHS.
  unset(yaml-cpp_DIR CACHE)
  find_package(yaml-cpp CONFIG PATHS "${TARNWICK_YAML_CPP_PREFIX}" NO_DEFAULT_PATH)
  if(NOT yaml-cpp_FOUND)
    message(FATAL_ERROR "no yaml-cpp in ${TARNWICK_YAML_CPP_PREFIX}: run scripts/build-yaml-cpp.sh first")
  endif()
else()
  find_package(yaml-cpp REQUIRED)
endif()
if(NOT TARGET yaml-cpp::yaml-cpp)
  add_library(yaml-cpp::yaml-cpp ALIAS yaml-cpp)
endif()

# zlib and minizip: gzip, tar.gz and zip archives.
if(CMAKE_CROSSCOMPILING OR TARNWICK_STATIC_RUNTIME)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(minizip_names libminizip.a minizip)
else()
  set(ZLIB_USE_STATIC_LIBS OFF)
  set(minizip_names minizip)
endif()
find_package(ZLIB REQUIRED)
find_path(MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
find_library(MINIZIP_LIBRARY NAMES ${minizip_names} REQUIRED)
add_library(minizip::minizip UNKNOWN IMPORTED)
set_target_properties(minizip::minizip PROPERTIES IMPORTED_LOCATION "${MINIZIP_LIBRARY}"
                                                  INTERFACE_INCLUDE_DIRECTORIES "${MINIZIP_INCLUDE_DIR}"
                                                  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

# cpp-httplib: loopback HTTP servers, the controller client and the test servers, in its
# single-header form from Debian's source package (scripts/build-windows-deps.sh for the
# Windows build, scripts/install-httplib.sh for native builds). Plain HTTP only: Debian's
# shared library is built with OpenSSL, which every process would load at start-up.
if(CMAKE_CROSSCOMPILING)
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${TARNWICK_DEPS_PREFIX}/include"
                                                    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
else()
  set(TARNWICK_HTTPLIB_DIR "${PROJECT_SOURCE_DIR}/build/deps/linux/httplib" CACHE PATH
      "Folder of scripts/install-httplib.sh holding include/httplib.h")
  if(NOT EXISTS "${TARNWICK_HTTPLIB_DIR}/include/httplib.h")
    message(FATAL_ERROR "no httplib.h in ${TARNWICK_HTTPLIB_DIR}/include: run scripts/install-httplib.sh first")
  endif()
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${TARNWICK_HTTPLIB_DIR}/include"
                                                    INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()

# GIO (GLib, GDBus) and gdk-pixbuf: the Linux tray as a status notifier item with its D-Bus
# menu, desktop notifications, the session bus for portals, GSettings and the desktop's
# default applications. Target gio::gio.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  add_library(gio::gio ALIAS PkgConfig::GIO)
  pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
endif()
