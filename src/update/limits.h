#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

// Size and speed limits of downloads and of files unpacked from archives, so that a
// hostile or broken server cannot fill the disk or hold an update for hours.
namespace tarnwick::update {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// An engine archive or a program download.
inline constexpr std::uint64_t kProgramDownloadLimit = 256 * kMiB;
inline constexpr std::uint64_t kRuleSetDownloadLimit = 32 * kMiB;
// One file unpacked from an archive.
inline constexpr std::uint64_t kArchiveEntryLimit = 512 * kMiB;
// A download slower than this over the whole stall window is given up.
inline constexpr std::size_t kStallMinimumBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kStallWindow{30};

// How much a download may bring and how slowly it may come.
struct DownloadLimits {
  std::uint64_t programBytes = kProgramDownloadLimit;
  std::uint64_t ruleSetBytes = kRuleSetDownloadLimit;
  std::uint64_t archiveEntryBytes = kArchiveEntryLimit;
  // Applies to every request of the package.
  platform::HttpStallLimit stall{kStallMinimumBytesPerSecond, kStallWindow};
};

// "256 MiB", "4 KiB" or "1000 bytes": a limit as error texts show it.
std::string sizeText(std::uint64_t bytes);

// "<what> exceeds the <size> limit", carrying std::errc::file_too_large.
base::Error sizeLimitError(std::string_view what, std::uint64_t limit);

}  // namespace tarnwick::update
