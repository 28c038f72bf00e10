#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Release records as the release service's REST API returns them, and version order.
namespace tarnwick::update {

struct ghAsset {
  std::string Name;
  std::string BrowserDownloadURL;
  // "sha256:<hex>" when the service publishes the asset's digest; empty otherwise.
  std::string Digest;
};

struct ghRelease {
  std::string TagName;
  bool Prerelease = false;
  bool Draft = false;
  std::vector<ghAsset> Assets;
};

// One release object, or an array of them. Fields of an unexpected kind count as absent;
// a body that is not JSON of the right shape is an error.
base::Result<ghRelease> decodeRelease(std::string_view json);
base::Result<std::vector<ghRelease>> decodeReleaseList(std::string_view json);

// The tag without one leading "v".
std::string versionFromTag(std::string_view tag);

// true when version `a` is older than `b`: one leading "v" dropped, cut at the first "-"
// or "+", the first three dot-separated numbers compared (missing or non-numeric parts
// count as 0).
bool VersionLess(std::string_view a, std::string_view b);

}  // namespace tarnwick::update
