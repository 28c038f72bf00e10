#pragma once

#include <filesystem>
#include <vector>

#include "engines/engines.h"

// The one search for an engine's executable, shared by the program that runs the engine,
// the updater and the shoes group key probe.
namespace tarnwick::engines {

// Where a found executable lies.
enum class Location { InstalledFolder, Desktop, BesideProgram, SearchPath };

struct FoundExecutable {
  std::filesystem::path path;
  Location location = Location::InstalledFolder;
};

// The places searched after the installed bin folder, which is always searched first.
struct SearchPlaces {
  // For shoes the Desktop, then the executable search path.
  bool beyondInstalledFolder = true;
  // The running program's folder and its "bin" and "core" subfolders, before the search
  // path.
  bool besideProgram = false;
  // After the executable name, the search path also by the bare engine name, which on
  // Windows admits the other runnable suffixes.
  bool bareNameOnSearchPath = false;
};

// Every place that holds a non-empty file by the engine's executable name, in the order
// they are preferred.
std::vector<FoundExecutable> findExecutables(Engine engine, const SearchPlaces& places = {});

}  // namespace tarnwick::engines
