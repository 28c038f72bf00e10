#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarnwick::base {

std::filesystem::path pathFromUtf8(std::string_view text) {
  std::u8string bytes(text.begin(), text.end());
  return std::filesystem::path(bytes);
}

std::string pathToUtf8(const std::filesystem::path& path) {
  std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

Result<std::string> readFile(const std::filesystem::path& path) {
  std::error_code code;
  auto status = std::filesystem::status(path, code);
  if (code) return fail(Error::system("open " + pathToUtf8(path), code));
  if (std::filesystem::is_directory(status)) {
    return fail(Error::system("read " + pathToUtf8(path), std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(Error::system("open " + pathToUtf8(path), std::make_error_code(std::errc::permission_denied)));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail(Error::system("read " + pathToUtf8(path), std::make_error_code(std::errc::io_error)));
  return std::move(content).str();
}

}  // namespace tarnwick::base
