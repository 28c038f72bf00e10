#include "app/bootstrap.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "paths/paths.h"
#include "platform/file_system.h"

namespace tarnwick::app {
namespace {

// Whatever stands where a seed file belongs and is not a file (a folder, a socket, …) was
// put there by the user: it is noted in the log and left alone rather than failing start.
bool leftAloneAsNotAFile(const std::filesystem::path& path) {
  std::error_code code;
  auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return false;
  base::log::printf("bootstrap: %s is not a file; left as it is", base::pathToUtf8(path));
  return true;
}

}  // namespace

base::Status writeIfMissingOrEmpty(const std::filesystem::path& path, std::string_view data) {
  if (leftAloneAsNotAFile(path)) return {};
  std::error_code code;
  auto size = std::filesystem::file_size(path, code);
  if (!code && size > 0) return {};
  return platform::writeFile(path, data, base::kFileMode);
}

base::Status BootstrapDataDir(std::string_view configJson, std::string_view iconPng, std::string_view logoPng,
                              std::string_view geositeRuleSet, std::string_view geoipRuleSet) {
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  const std::filesystem::path& dataDir = *home;

  // A data folder made here is for its owner alone; one that exists keeps its permissions.
  if (auto created = platform::createDirectories(dataDir, base::kPrivateFolderMode); !created) return created;
  for (const auto& folder : {dataDir / "bin", dataDir / "logs", dataDir / "runtime", dataDir / "rule-set"}) {
    if (auto created = platform::createDirectories(folder, base::kFolderMode); !created) return created;
  }

  // The images only decorate notifications; a failure to refresh them is not worth stopping for.
  for (const auto& [name, image] : {std::pair{"icon.png", iconPng}, std::pair{"logo.png", logoPng}}) {
    if (!image.empty() && !leftAloneAsNotAFile(dataDir / name)) {
      (void)platform::writeFile(dataDir / name, image, base::kFileMode);
    }
  }

  if (!geositeRuleSet.empty()) {
    if (auto written = writeIfMissingOrEmpty(dataDir / "rule-set" / "geosite-cn.srs", geositeRuleSet); !written) {
      return written;
    }
  }
  if (!geoipRuleSet.empty()) {
    if (auto written = writeIfMissingOrEmpty(dataDir / "rule-set" / "geoip-cn.srs", geoipRuleSet); !written) {
      return written;
    }
  }

  auto configPath = dataDir / "config.json";
  if (leftAloneAsNotAFile(configPath)) return {};
  std::error_code code;
  (void)std::filesystem::status(configPath, code);
  if (!code) return {};
  if (code != std::errc::no_such_file_or_directory) {
    return base::fail(base::Error::system("stat " + base::pathToUtf8(configPath), code));
  }
  if (configJson.empty()) return base::fail("empty default config");
  return platform::replaceFile(configPath, configJson, base::kFileMode);
}

}  // namespace tarnwick::app
