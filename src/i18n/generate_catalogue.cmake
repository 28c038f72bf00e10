# cmake -DINPUT=messages.json -DHEADER=<dir>/i18n/keys.h -DSOURCE=<dir>/catalogue.cpp -P generate_catalogue.cmake
#
# Turns the message list into the enum tarnwick::i18n::Key (HEADER) and the table behind
# catalogue() (SOURCE), in the list's order, so that a key missing from the list is a
# compile error. Stops with a message on an entry that is not a lower-case identifier with
# an English and a Chinese text, or on a key listed twice. HEADER is rewritten only when
# the keys change, so editing a text rebuilds the table alone.
cmake_minimum_required(VERSION 3.25)
foreach(variable INPUT HEADER SOURCE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "generate_catalogue.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${INPUT}" messages)
string(JSON count ERROR_VARIABLE problem LENGTH "${messages}")
if(problem)
  message(FATAL_ERROR "${INPUT}: ${problem}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no messages")
endif()

# A C++ string literal holding exactly `text`.
function(cpp_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(enumerators "")
set(entries "")
set(seen_keys "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  math(EXPR number "${index} + 1")
  set(fields "")
  foreach(field key english chinese)
    string(JSON value ERROR_VARIABLE problem GET "${messages}" ${index} ${field})
    if(problem OR value STREQUAL "")
      message(FATAL_ERROR "${INPUT}: entry ${number} needs a non-empty \"${field}\"")
    endif()
    set(${field} "${value}")
  endforeach()
  if(NOT key MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "${INPUT}: entry ${number}: key \"${key}\" is not lower-case letters, digits and underscores")
  endif()
  if(key IN_LIST seen_keys)
    message(FATAL_ERROR "${INPUT}: entry ${number}: key \"${key}\" is listed twice")
  endif()
  list(APPEND seen_keys "${key}")
  cpp_literal("${english}" english)
  cpp_literal("${chinese}" chinese)
  string(APPEND enumerators "  ${key},\n")
  string(APPEND entries "      {\"${key}\", ${english}, ${chinese}},\n")
endforeach()

file(WRITE "${HEADER}.tmp"
  "// Generated from messages.json by generate_catalogue.cmake; edit the messages there.\n"
  "#pragma once\n\n"
  "#include <cstddef>\n"
  "#include <cstdint>\n\n"
  "namespace tarnwick::i18n {\n\n"
  "// The keys of the message catalogue, in catalogue order.\n"
  "enum class Key : std::uint16_t {\n${enumerators}};\n\n"
  "inline constexpr std::size_t kKeyCount = ${count};\n\n"
  "}  // namespace tarnwick::i18n\n")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp")

file(WRITE "${SOURCE}.tmp"
  "// Generated from messages.json by generate_catalogue.cmake; edit the messages there.\n"
  "#include <iterator>\n\n"
  "#include \"i18n/catalogue.h\"\n\n"
  "namespace tarnwick::i18n {\n\n"
  "std::span<const CatalogueEntry> catalogue() {\n"
  "  static constexpr CatalogueEntry kEntries[] = {\n${entries}  };\n"
  "  static_assert(std::size(kEntries) == kKeyCount);\n"
  "  return kEntries;\n"
  "}\n\n"
  "}  // namespace tarnwick::i18n\n")
file(RENAME "${SOURCE}.tmp" "${SOURCE}")
