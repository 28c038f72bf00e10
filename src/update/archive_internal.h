#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines/engines.h"
#include "update/limits.h"

// Unpacking engine and program archives. Only an entry's base name is ever used as a
// file name, so no entry can write outside the folder it is unpacked into, and no entry
// larger than `maxEntryBytes` is unpacked: that fails with std::errc::file_too_large and
// leaves no file of it.
namespace tarnwick::update {

// The last path component of an archive entry's name ("/" and "\" both separate); empty
// when nothing usable remains: "", ".", "..", or a name holding ":" (a drive or an
// alternate data stream on Windows) or a control character.
std::string safeEntryBaseName(std::string_view entryName);

// By the lower-cased archive name: ".zip" → extractZipBin; ".tar.gz" or ".tgz" →
// extractTarGzBin; else "unknown archive format". Sought: the engine's executable name.
base::Result<std::filesystem::path> extractCoreBinaryForEngine(const std::filesystem::path& archive,
                                                               const std::filesystem::path& folder,
                                                               engines::Engine engine,
                                                               std::uint64_t maxEntryBytes = kArchiveEntryLimit);

// Every entry whose base name is `name` exactly or ends in ".dll" (any case) is written
// into `folder` under its base name (mode 0755). The path of `name`, or
// "<name> not found in zip".
base::Result<std::filesystem::path> extractZipBin(const std::filesystem::path& archive,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::uint64_t maxEntryBytes = kArchiveEntryLimit);

// Regular-file entries whose base name is `name` exactly are written into `folder` (mode
// 0755), later ones over earlier ones. The path, or "<name> not found in tar.gz".
base::Result<std::filesystem::path> extractTarGzBin(const std::filesystem::path& archive,
                                                    const std::filesystem::path& folder, std::string_view name,
                                                    std::uint64_t maxEntryBytes = kArchiveEntryLimit);

// The first four bytes can be read and start with "PK".
bool looksLikeZip(const std::filesystem::path& path);
// The file starts with the gzip signature.
bool looksLikeGzip(const std::filesystem::path& path);

// The program's executable name inside its own release archives: "tarnwick.exe" on
// Windows, "tarnwick" on Linux (compared without regard to case).
std::string appExecutableName();

// The program from its release zip: an entry named appExecutableName() is taken at once,
// else the first "tarnwick*.exe" (Linux: "tarnwick*" ending in the platform key). It is
// unpacked as "from-zip.exe" in `folder` (mode 0755). None: "zip has no Tarnwick.exe".
base::Result<std::filesystem::path> extractWindowsClientFromZip(const std::filesystem::path& archive,
                                                                const std::filesystem::path& folder,
                                                                std::uint64_t maxEntryBytes = kArchiveEntryLimit);
// The same choice from a tar.gz release archive (Linux releases).
base::Result<std::filesystem::path> extractClientFromTarGz(const std::filesystem::path& archive,
                                                           const std::filesystem::path& folder,
                                                           std::uint64_t maxEntryBytes = kArchiveEntryLimit);

// Writes a created or truncated file piece by piece and gives it mode 0755 at the end.
class ExecutableFileWriter {
 public:
  explicit ExecutableFileWriter(std::filesystem::path path);
  ~ExecutableFileWriter();
  ExecutableFileWriter(const ExecutableFileWriter&) = delete;
  ExecutableFileWriter& operator=(const ExecutableFileWriter&) = delete;

  base::Status openStatus() const;
  bool write(std::string_view bytes);
  // Flushes, closes and sets the mode; the first failure of the whole write is returned.
  base::Status close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Copies all bytes of `source` into a created or truncated `target` (mode 0755).
base::Status copyFilePath(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarnwick::update
