/*
 * Finds the engine executable for Manager. A set CorePath wins outright; otherwise the engine's
 * executable search runs, and a match on the Desktop or beside the program is first copied into
 * the bin folder. copyBinary reads the whole source into memory and writes it with mode 0755, so
 * the copy stays runnable.
 */
#include "base/files.h"
#include "base/format.h"
#include "core/manager.h"
#include "core/manager_internal.h"
#include "engines/engines.h"
#include "engines/executable_search.h"
#include "paths/paths.h"
#include "platform/file_system.h"

namespace tarnwick::core {
namespace {

// An engine found outside the bin folder goes there first, so that later starts and
// updates use one place; when the copy fails, the found file is used where it lies.
std::filesystem::path adoptIntoBin(const std::filesystem::path& found, const std::string& fileName) {
  auto bin = paths::BinDir();
  if (!bin) return found;
  // Each failure on the way falls back to the found path, so adopting never makes resolution fail.
  if (!platform::createDirectories(*bin, base::kFolderMode)) return found;
  std::filesystem::path target = *bin / fileName;
  if (!copyBinary(found, target)) return found;
  return target;
}

}  // namespace

base::Status copyBinary(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto bytes = base::readFile(source);
  if (!bytes) return base::fail(bytes.error());
  return platform::writeFile(target, *bytes, 0755);
}

base::Result<std::filesystem::path> Manager::ResolveBinary() {
  if (!CorePath.empty()) {
    std::filesystem::path explicitPath = base::pathFromUtf8(CorePath);
    // An explicit path must be a non-empty file. When it is not, no search is tried.
    if (base::isNonEmptyFile(explicitPath)) return explicitPath;
    return base::fail(base::format("core_path not found: %s", CorePath));
  }

  const std::string fileName = engines::executableName(Engine);
  auto found = engines::findExecutables(Engine, {.besideProgram = true, .bareNameOnSearchPath = true});
  // Only the first match is used; matches in other locations are run where they lie.
  if (!found.empty()) {
    const engines::FoundExecutable& first = found.front();
    bool outsideBin =
        first.location == engines::Location::Desktop || first.location == engines::Location::BesideProgram;
    return outsideBin ? adoptIntoBin(first.path, fileName) : first.path;
  }

  return base::fail(base::format(
      "%s binary not found in ~/.tarnwick/bin\nPlace %s next to Tarnwick or on Desktop, or set TARNWICK_CORE",
      engines::engineName(Engine), fileName));
}

}  // namespace tarnwick::core
