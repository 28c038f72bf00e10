#pragma once

#include "desktop/shell.h"

namespace tarnwick::app {

// The shell services until the desktop layers bring their own: web pages, files and
// folders open with the desktop's opener where one exists; boxes are written to the
// diagnostic log; questions are answered no; there is no file picker and no elevation.
class ProgramShell : public desktop::Shell {
 public:
  void AlertInfo(std::string_view title, std::string_view text) override;
  bool ConfirmYesNo(std::string_view title, std::string_view text) override;
  bool IsElevated() override;
  base::Status RelaunchElevated() override;
  base::Result<std::filesystem::path> PickJSONFile(std::string_view title) override;
  base::Status OpenURL(std::string_view url) override;
  base::Status OpenPath(const std::filesystem::path& path) override;
  base::Status OpenInNotepad(const std::filesystem::path& path) override;
};

}  // namespace tarnwick::app
