# tarnwick_library(<name> [SOURCES ...] [LINUX ...] [WINDOWS ...] [DEPS ...])
# Builds the static library tarnwick_<name> from the portable SOURCES plus the
# operating-system files of the target system. Without SOURCES, LINUX or WINDOWS, the
# library takes every .cpp file of its folder, and of its linux/ or win32/ sub-folder.
function(tarnwick_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINUX;WINDOWS;DEPS" ${ARGN})
  if(NOT ARG_SOURCES AND NOT ARG_LINUX AND NOT ARG_WINDOWS)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB ARG_LINUX CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp")
    file(GLOB ARG_WINDOWS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp")
  endif()
  set(sources ${ARG_SOURCES})
  if(WIN32)
    list(APPEND sources ${ARG_WINDOWS})
  else()
    list(APPEND sources ${ARG_LINUX})
  endif()
  add_library(tarnwick_${name} STATIC ${sources})
  target_include_directories(tarnwick_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(tarnwick_${name} PUBLIC tarnwick_options ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNWICK_LIBRARIES tarnwick_${name})
endfunction()

# tarnwick_all_libraries(<var>): every library tarnwick_library() has defined so far, for
# programs (benchmarks, fuzz targets) that may touch any of them.
function(tarnwick_all_libraries out)
  get_property(libraries GLOBAL PROPERTY TARNWICK_LIBRARIES)
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()
