/*
 * Collects an engine's executable candidates in preference order: first the installed bin folder,
 * then, unless the search stops there, the Desktop for shoes, the program's own folders, and the
 * search path by file name and optionally by bare name. A place is kept only when it holds a
 * non-empty file, and nothing removes a path found twice.
 */
#include "engines/executable_search.h"

#include "base/files.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarnwick::engines {

std::vector<FoundExecutable> findExecutables(Engine engine, const SearchPlaces& places) {
  const std::string fileName = executableName(engine);
  std::vector<FoundExecutable> found;
  auto consider = [&](const std::filesystem::path& path, Location location) {
    if (base::isNonEmptyFile(path)) found.push_back({path, location});
  };

  // A data folder that cannot be determined skips this place silently, as do the failed lookups
  // below.
  if (auto bin = paths::BinDir()) consider(*bin / fileName, Location::InstalledFolder);
  if (!places.beyondInstalledFolder) return found;

  if (engine == Engine::Shoes) {
    if (auto home = platform::homeDirectory()) consider(*home / "Desktop" / fileName, Location::Desktop);
  }
  if (places.besideProgram) {
    if (auto self = platform::currentExecutablePath()) {
      std::filesystem::path folder = self->parent_path();
      for (const std::filesystem::path& candidate :
           {folder / fileName, folder / "bin" / fileName, folder / "core" / fileName}) {
        consider(candidate, Location::BesideProgram);
      }
    }
  }
  if (auto onPath = platform::findOnSearchPath(fileName)) consider(*onPath, Location::SearchPath);
  if (places.bareNameOnSearchPath) {
    if (auto onPath = platform::findOnSearchPath(std::string(engineName(engine)))) {
      consider(*onPath, Location::SearchPath);
    }
  }
  return found;
}

}  // namespace tarnwick::engines
