/*
 * Wraps Sha256 for ready-made inputs. One function hashes bytes in memory with a single update.
 * The other streams a file through the digest in 64 KiB pieces, so the file never has to fit in
 * memory.
 */
#include "platform/sha256.h"

#include <fstream>
#include <vector>

#include "base/files.h"

namespace tarnwick::platform {

base::Result<std::string> sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finishHex();
}

base::Result<std::string> sha256FileHex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The reason for a failed open is inferred: a path that exists is reported as permission
    // denied, anything else as not found. The status overload keeps a failing exists check from
    // throwing.
    std::error_code code = std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code status;
    if (std::filesystem::exists(path, status)) code = std::make_error_code(std::errc::permission_denied);
    return base::fail(base::Error::system("open " + base::pathToUtf8(path), code));
  }
  Sha256 digest;
  std::vector<char> buffer(1 << 16);
  // The last, short read sets eof, yet gcount still counts its bytes, so they are hashed before
  // the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0) digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  // bad marks a real read error, unlike the eof and fail bits that every normal end of file sets.
  if (in.bad()) {
    return base::fail(base::Error::system("read " + base::pathToUtf8(path), std::make_error_code(std::errc::io_error)));
  }
  return digest.finishHex();
}

}  // namespace tarnwick::platform
