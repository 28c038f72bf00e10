#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Release records as the release service's REST API returns them, and the small helpers
// every update step shares.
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

// Output of a finished command together with how it ended: a program that cannot be
// started, runs past its time limit or exits with a non-zero status is an error.
struct CommandOutput {
  std::string output;
  base::Status status;
};

inline constexpr std::chrono::seconds kCommandTimeLimit{30};

// Runs the program with its standard output and error collected into one text.
CommandOutput runCmd(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeLimit = kCommandTimeLimit);

}  // namespace tarnwick::update
