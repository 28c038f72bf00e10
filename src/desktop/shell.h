#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tarnwick::desktop {

// The system services the tray needs besides its menu: message boxes, elevation, a file
// picker, and opening web pages, files and folders with the user's programs. Each system
// has one implementation; tests use ScriptedShell. Every call may come from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // An information box; returns when it is closed.
  virtual void AlertInfo(std::string_view title, std::string_view text) = 0;
  // A yes/no question; true only for yes (a box that cannot be shown counts as no).
  virtual bool ConfirmYesNo(std::string_view title, std::string_view text) = 0;

  // Whether TUN mode has the rights it needs: the program runs with administrator rights
  // (on Linux: the engine's executable holds the network capabilities).
  virtual bool IsElevated() = 0;
  // Starts the program again, with the same arguments, asking for administrator rights.
  // On success the caller ends this instance, unless elevationRestartsProgram() says
  // that the rights were granted in place.
  virtual base::Status RelaunchElevated() = 0;
  // Whether RelaunchElevated starts a new instance that this one makes way for (Windows),
  // or grants what TUN mode needs while this instance goes on (Linux, where the engine's
  // executable gets network capabilities).
  virtual bool elevationRestartsProgram() const { return true; }

  // Lets the user choose a configuration file; an empty path means cancelled (no error).
  virtual base::Result<std::filesystem::path> PickJSONFile(std::string_view title) = 0;

  // The URL reaches the browser whole: characters such as "&" never act as syntax on the way.
  virtual base::Status OpenURL(std::string_view url) = 0;
  // A file with its default program, a folder in the file manager.
  virtual base::Status OpenPath(const std::filesystem::path& path) = 0;
  // A text file in a plain text editor, else with its default program.
  virtual base::Status OpenInNotepad(const std::filesystem::path& path) = 0;
};

}  // namespace tarnwick::desktop
