/*
 * Derives the program's paths from the user's home folder and passes its error on unchanged. With
 * home "/home/u", BinDir gives "/home/u/.tarnwick/bin".
 */
#include "paths/paths.h"

#include "platform/environment.h"

namespace tarnwick::paths {
namespace {

base::Result<std::filesystem::path> underHome(const char* name) {
  auto home = HomeDir();
  // The failed Result goes back as it is, error included.
  if (!home) return home;
  return *home / name;
}

}  // namespace

base::Result<std::filesystem::path> HomeDir() {
  auto userHome = platform::homeDirectory();
  if (!userHome) return userHome;
  return *userHome / kDataFolderName;
}

base::Result<std::filesystem::path> AppConfigPath() { return underHome("app.json"); }
base::Result<std::filesystem::path> BinDir() { return underHome("bin"); }
base::Result<std::filesystem::path> LogsDir() { return underHome("logs"); }

}  // namespace tarnwick::paths
