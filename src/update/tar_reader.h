#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// A gzip-compressed tar archive read front to back: ustar and old-style headers, GNU
// long names and pax "path" records. Only what the installers need: names, type flags
// and the content of one entry at a time.
namespace tarnwick::update {

struct TarEntry {
  // The entry's path inside the archive as written there.
  std::string name;
  // The header's type flag: '0' (or '\0' in old archives) for a regular file.
  char type = '0';
  std::uint64_t size = 0;
};

class TarGzReader {
 public:
  static base::Result<std::unique_ptr<TarGzReader>> open(const std::filesystem::path& archive);
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // The next entry, nothing at the end of the archive. Content of the previous entry that
  // was not read is skipped.
  base::Result<std::optional<TarEntry>> next();
  // Passes the current entry's content to `sink` in pieces; false from the sink stops
  // with an error.
  base::Status readContent(const std::function<bool(std::string_view)>& sink);

 private:
  TarGzReader();
  // Exactly `size` uncompressed bytes, or an error at a premature end.
  base::Status readExact(char* buffer, std::size_t size);
  base::Status skip(std::uint64_t size);
  base::Result<std::string> readSmall(std::uint64_t size);

  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::uint64_t remaining_ = 0;  // content bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // bytes after them up to the next 512-byte block
};

}  // namespace tarnwick::update
