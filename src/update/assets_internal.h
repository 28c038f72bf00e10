#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "update/release.h"

// Choosing the release asset that fits this system.
namespace tarnwick::update {

// The operating system and processor words of the assets this build installs:
// "windows"/"amd64" on Windows, "linux"/"amd64" on Linux.
std::string_view platformOs();
std::string_view platformArch();
// "windows-amd64" / "linux-amd64": what the program's own and sing-box's assets carry.
std::string platformKey();
// What shoes' assets carry: "x86_64-pc-windows" / "x86_64-unknown-linux".
std::string_view shoesPlatformKey();

// sing-box: among the assets whose lower-cased name holds the key, ends in ".zip",
// ".tar.gz" or ".tgz" and holds neither "android" nor "legacy", the first whose name
// holds the key directly followed by the extension, else the first of them.
base::Result<ghAsset> pickAsset(const std::vector<ghAsset>& assets);
// shoes: the first archive whose lower-cased name holds shoes' platform key.
base::Result<ghAsset> pickShoesAsset(const std::vector<ghAsset>& assets);

// The program's own download and whether it is an archive; nothing when none fits.
struct AppAssetChoice {
  ghAsset asset;
  bool isZip = false;
};
std::optional<AppAssetChoice> pickAppAsset(const std::vector<ghAsset>& assets);

}  // namespace tarnwick::update
