#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "core/manager.h"
#include "core/manager_internal.h"
#include "engines/engines.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace tarnwick::core {
namespace {

// Exists, is not a folder and holds at least one byte.
bool usable(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
  auto size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

// An engine found outside the bin folder goes there first, so that later starts and
// updates use one place; when the copy fails, the found file is used where it lies.
std::filesystem::path adoptIntoBin(const std::filesystem::path& found, const std::string& exe) {
  auto bin = paths::BinDir();
  if (!bin) return found;
  if (!platform::createDirectories(*bin, base::kFolderMode)) return found;
  std::filesystem::path target = *bin / exe;
  if (!copyBinary(found, target)) return found;
  return target;
}

}  // namespace

base::Status copyBinary(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto bytes = base::readFile(source);
  if (!bytes) return base::fail(bytes.error());
  return platform::writeFile(target, *bytes, 0755);
}

std::string Manager::engine() const { return Engine == engines::kShoesName ? "shoes" : "sing-box"; }

base::Result<std::filesystem::path> Manager::ResolveBinary() {
  const std::string name = engine();
  const std::string exe = engines::executableName(engines::engineFromName(name));

  if (!CorePath.empty()) {
    std::filesystem::path explicitPath = base::pathFromUtf8(CorePath);
    if (usable(explicitPath)) return explicitPath;
    return base::fail(base::format("core_path not found: %s", CorePath));
  }

  if (auto bin = paths::BinDir(); bin && usable(*bin / exe)) return *bin / exe;

  if (name == engines::kShoesName) {
    if (auto home = platform::homeDirectory(); home) {
      std::filesystem::path desktop = *home / "Desktop" / exe;
      if (usable(desktop)) return adoptIntoBin(desktop, exe);
    }
  }

  if (auto self = platform::currentExecutablePath(); self) {
    std::filesystem::path folder = self->parent_path();
    for (const std::filesystem::path& candidate : {folder / exe, folder / "bin" / exe, folder / "core" / exe}) {
      if (usable(candidate)) return adoptIntoBin(candidate, exe);
    }
  }

  if (auto found = platform::findOnSearchPath(exe)) return *found;
  if (auto found = platform::findOnSearchPath(name)) return *found;

  return base::fail(base::format(
      "%s binary not found in ~/.tarnwick/bin\nPlace %s next to Tarnwick or on Desktop, or set TARNWICK_CORE", name,
      exe));
}

}  // namespace tarnwick::core
