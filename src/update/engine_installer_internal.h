#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "engines/engines.h"

// Steps of the engine installer, here for its tests.
namespace tarnwick::update {

class ReleaseClient;

// A shipped engine beside the program (`client`'s program path): in its folder, "bin",
// "core", "../Resources" or three folders up, larger than 1 KiB.
base::Result<std::filesystem::path> findBundledBinary(const ReleaseClient& client, std::string_view fileName);
// Deletes the shipped engine found beside the program unless it is the installed one.
void removeBundledSeedFor(const ReleaseClient& client, engines::Engine engine);

// Present: exists, is not a folder, larger than 0 bytes.
bool filePresent(const std::filesystem::path& path);
// Both made absolute and compared without regard to letter case; the cleaned paths
// exactly when either cannot be made absolute.
bool sameFilePath(const std::filesystem::path& a, const std::filesystem::path& b);
// Every "*.dll" file (any case) of `source` copied into `target` (mode 0644); per-file
// errors are ignored, an unreadable source folder is an error.
base::Status copySidecars(const std::filesystem::path& source, const std::filesystem::path& target);
// Deletes a shipped engine unless it is the installed one; for sing-box also its
// "cronet" and "sing" DLL files in that folder. Errors are ignored.
void removeSeedAtFor(const std::filesystem::path& seed, engines::Engine engine);

}  // namespace tarnwick::update
