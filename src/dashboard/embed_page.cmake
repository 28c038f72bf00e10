# Writes OUTPUT, a C++ file defining the bytes of INPUT as tarnwick::dashboard::detail::kPageBytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from page.html; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace tarnwick::dashboard::detail {\n\n"
  "extern const unsigned char kPageBytes[];\n"
  "extern const std::size_t kPageSize;\n\n"
  "const unsigned char kPageBytes[] = {\n${bytes}\n};\n"
  "const std::size_t kPageSize = ${byte_count};\n\n"
  "}  // namespace tarnwick::dashboard::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
