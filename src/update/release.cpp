/*
 * Turns release-service JSON into ghRelease records, compares version strings and runs engine
 * commands. Decoding tolerates wrong field kinds: stringField and boolField give "" or false for
 * keys that are missing or of the wrong type, and assets that are not objects are skipped. A body
 * that is not JSON, or whose top level has the wrong shape, fails. runCmd turns a nonzero exit
 * into a failed status but still returns the output.
 */
#include "update/release.h"
#include "update/run_command_internal.h"

#include <cctype>

#include "base/format.h"
#include "base/json.h"
#include "platform/process.h"

namespace tarnwick::update {
namespace {

std::string stringField(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolField(const base::Json& object, const char* key) {
  auto it = object.find(key);
  // A missing key, or a non-boolean such as the string "true", reads as false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

base::Result<ghRelease> releaseFromJson(const base::Json& value) {
  if (!value.is_object()) return base::fail("release: not a JSON object");
  ghRelease release;
  release.TagName = stringField(value, "tag_name");
  release.Prerelease = boolField(value, "prerelease");
  release.Draft = boolField(value, "draft");
  auto assets = value.find("assets");
  if (assets != value.end() && assets->is_array()) {
    for (const auto& asset : *assets) {
      // A malformed asset entry is dropped rather than failing the whole release.
      if (!asset.is_object()) continue;
      release.Assets.push_back(
          {stringField(asset, "name"), stringField(asset, "browser_download_url"), stringField(asset, "digest")});
    }
  }
  return release;
}

// The decimal number at the start of `part`, 0 when there is none.
long long leadingNumber(std::string_view part) {
  long long value = 0;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    if (value > (1LL << 50)) break;  // enough digits to decide; keeps the value in range
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<long long> versionParts(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  // Pre-release and build suffixes are cut off before splitting, so "v1.2.3-rc1" compares as 1.2.3
  // and ranks equal to "1.2.3".
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<long long> parts;
  while (parts.size() < 3) {
    auto dot = version.find('.');
    parts.push_back(leadingNumber(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  parts.resize(3, 0);
  return parts;
}

}  // namespace

base::Result<ghRelease> decodeRelease(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return base::fail(parsed.error());
  return releaseFromJson(*parsed);
}

base::Result<std::vector<ghRelease>> decodeReleaseList(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed) return base::fail(parsed.error());
  if (!parsed->is_array()) return base::fail("releases: not a JSON array");
  std::vector<ghRelease> releases;
  for (const auto& item : *parsed) {
    auto release = releaseFromJson(item);
    // A single bad item fails the whole list, unlike assets within a release, which are skipped.
    if (!release) return base::fail(release.error());
    releases.push_back(std::move(*release));
  }
  return releases;
}

std::string versionFromTag(std::string_view tag) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  return std::string(tag);
}

bool VersionLess(std::string_view a, std::string_view b) {
  auto left = versionParts(a);
  auto right = versionParts(b);
  for (std::size_t i = 0; i < 3; ++i) {
    // Parts are compared as numbers, so "1.10.0" is newer than "1.9.9", which a plain string
    // comparison would get wrong.
    if (left[i] != right[i]) return left[i] < right[i];
  }
  return false;
}

CommandOutput runCmd(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeLimit) {
  platform::ProcessSpec invocation{executable, arguments};
  // Started as the system starts any program, as the engines expect for this call.
  invocation.hideWindow = false;
  auto run = platform::runProcess(invocation, timeLimit);
  // When the process could not be run, the output is empty and the status carries the error.
  if (!run) return {{}, base::fail(run.error())};
  CommandOutput result{std::move(run->output), {}};
  // A nonzero exit keeps the captured output next to the failed status, so callers can still read
  // what the engine printed.
  if (run->exitCode != 0) result.status = base::fail(base::format("exit status %d", run->exitCode));
  return result;
}

}  // namespace tarnwick::update
