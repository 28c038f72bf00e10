# cmake -DNM=<nm> -DMODULE=<module> -DOUTPUT=<list> -P imports.cmake
# Writes the linker's dynamic list of every symbol the desktop module leaves to others, so
# that the program exports exactly what the module takes from it (a name the program does not
# define is ignored by the linker) instead of all of its symbols.
execute_process(COMMAND "${NM}" --dynamic --undefined-only --format=posix "${MODULE}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "{\n")
foreach(line IN LISTS lines)
  # "name U" or "name@VERSION U": versioned names come from system libraries, not the program.
  if(line MATCHES "^([^ @]+) [Uw]")
    string(APPEND text "  ${CMAKE_MATCH_1};\n")
  endif()
endforeach()
string(APPEND text "};\n")
# Unchanged text leaves the file alone, so the program is not linked again for nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
