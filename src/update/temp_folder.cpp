/*
 * Creates uniquely named folders in the system temporary folder. A TempFolder guard removes such a
 * folder with its content when it ends, unless keep was called.
 */
#include "update/temp_folder.h"

#include <random>
#include <string>

#include "base/files.h"

namespace tarnwick::update {

base::Result<std::filesystem::path> makeTempFolder(std::string_view prefix) {
  std::error_code error;
  auto root = std::filesystem::temp_directory_path(error);
  if (error) return base::fail(base::Error::system("temp folder", error));
  std::random_device random;
  // create_directory returns false without an error when the name exists, so up to 100 random
  // names are tried. A real error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto folder = root / (std::string(prefix) + std::to_string(random()));
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return base::fail(base::Error::system("mkdir " + base::pathToUtf8(folder), error));
  }
  return base::fail("temp folder: no free name");
}

TempFolder::~TempFolder() {
  if (kept_) return;
  std::error_code ignored;
  // Removal errors are dropped, since a destructor cannot report them.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnwick::update
