/*
 * Converts paths to and from UTF-8 byte strings and reads files whole, turning filesystem failures
 * into Error values whose codes callers can test.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace tarnwick::base {

std::filesystem::path pathFromUtf8(std::string_view text) {
  std::u8string bytes(text.begin(), text.end());
  return std::filesystem::path(bytes);
}

std::string pathToUtf8(const std::filesystem::path& path) {
  std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

std::uintmax_t fileSizeOrZero(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return 0;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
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
  // The size is only a first guess: the file may still be growing, some report none and
  // pipes cannot seek at all. One byte more lets a single read see the end.
  in.seekg(0, std::ios::end);
  std::streamoff guess = in.tellg();
  in.seekg(0);
  in.clear();
  // Example: a 10-byte file gets a buffer of 11, so the first read stops short at 10 and the loop
  // body never runs. A stream that reports no size starts at 4096.
  std::string content(guess > 0 ? static_cast<std::size_t>(guess) + 1 : 4096, '\0');
  std::size_t filled = 0;
  // read returns true only when it filled the whole request, so each full pass doubles the buffer
  // and reads on; a short read ends the loop.
  while (in.read(content.data() + filled, static_cast<std::streamsize>(content.size() - filled))) {
    filled = content.size();
    content.resize(content.size() * 2);
  }
  if (in.bad()) return fail(Error::system("read " + pathToUtf8(path), std::make_error_code(std::errc::io_error)));
  // gcount is the byte count of the final, short read, added to the bytes from the full passes.
  filled += static_cast<std::size_t>(in.gcount());
  content.resize(filled);
  return content;
}

}  // namespace tarnwick::base
