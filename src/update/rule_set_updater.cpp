#include <fstream>

#include "base/files.h"
#include "base/format.h"
#include "paths/paths.h"
#include "platform/file_system.h"
#include "update/release_client_internal.h"
#include "update/rule_set_updater.h"

namespace tarnwick::update {
namespace {

// `path` is appended to the client's raw-content base address; `file` is the name inside the
// rule-set folder.
struct RuleSetSource {
  const char* file;
  const char* path;  // on the raw-content host
};

constexpr RuleSetSource kRuleSets[] = {
    {"geosite-cn.srs", "/SagerNet/sing-geosite/rule-set/geosite-cn.srs"},
    {"geoip-cn.srs", "/SagerNet/sing-geoip/rule-set/geoip-cn.srs"},
};

constexpr std::uintmax_t kRuleSetMinimum = 64;
// Compiled rule sets begin with these bytes.
constexpr std::string_view kRuleSetMagic = "SRS";

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Rule sets come from raw repository files, which carry no published digest: only a
// well-formed compiled rule set is stored.
base::Status checkRuleSet(const std::filesystem::path& downloaded, const char* name) {
  std::error_code error;
  auto size = std::filesystem::file_size(downloaded, error);
  // A size that cannot be read counts as too small.
  if (error || size < kRuleSetMinimum) return base::fail(base::format("%s: file too small", name));
  std::ifstream in(downloaded, std::ios::binary);
  char head[3] = {};
  // A file shorter than three bytes fails the read and is reported like wrong first bytes.
  if (!in.read(head, 3) || std::string_view(head, 3) != kRuleSetMagic) {
    return base::fail(base::format("%s: not a rule-set file", name));
  }
  return {};
}

}  // namespace

RuleSetUpdater::RuleSetUpdater(ReleaseClient& client) : client_(client) {}

base::Status RuleSetUpdater::UpdateGeoRules() {
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  auto folder = *home / "rule-set";
  if (auto made = platform::createDirectories(folder, base::kFolderMode); !made) return made;
  for (const RuleSetSource& source : kRuleSets) {
    // downloadFile rejects anything above the rule-set size limit.
    std::string url = client_.options().endpoints.rawContentBase + source.path;
    auto final = folder / source.file;
    auto temporary = folder / (std::string(source.file) + ".tmp");
    if (auto downloaded = client_.downloadFile(url, temporary, client_.options().limits.ruleSetBytes); !downloaded) {
      removeQuietly(temporary);
      return base::fail(base::errorf("%s: %w", source.file, downloaded.error()));
    }
    if (auto checked = checkRuleSet(temporary, source.file); !checked) {
      removeQuietly(temporary);
      return checked;
    }
    // Until the rename or the copy below succeeds, no file exists under the final name; a failed
    // copy leaves none.
    removeQuietly(final);
    std::error_code renameError;
    std::filesystem::rename(temporary, final, renameError);
    if (!renameError) continue;
    // When the rename fails, the content is copied instead. The temporary file is removed whatever
    // happens.
    auto content = base::readFile(temporary);
    removeQuietly(temporary);
    if (!content) {
      // The read failed as well, so the rename error is the one reported.
      return base::fail(base::errorf("%s: %w", source.file, base::Error::system("rename", renameError)));
    }
    if (auto written = platform::writeFile(final, *content, base::kFileMode); !written) {
      return base::fail(base::errorf("%s: %w", source.file, written.error()));
    }
  }
  return {};
}

}  // namespace tarnwick::update
