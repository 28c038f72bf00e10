#pragma once

#include <string>
#include <vector>

// Builds zip and tar.gz archives in memory for the installers to unpack.
namespace tarnwick::update::testing {

struct ArchiveEntry {
  std::string name;
  std::string bytes;
  // tar type flag: '0' file, '5' folder, '2' symbolic link; ignored for zip.
  char type = '0';
};

std::string makeZip(const std::vector<ArchiveEntry>& entries);

enum class LongNames { gnu, pax };
// Names longer than 100 bytes are written as GNU long-name records or pax "path" records.
std::string makeTarGz(const std::vector<ArchiveEntry>& entries, LongNames longNames = LongNames::gnu);

// gzip of `bytes` (one member).
std::string gzip(const std::string& bytes);

}  // namespace tarnwick::update::testing
