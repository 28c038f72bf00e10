/*
 * Fixed answers for Linux: executables have no suffix, only '/' separates paths, and paths and
 * lock names are used unchanged.
 */
#include "platform/system_facts.h"

namespace tarnwick::platform {

std::string_view executableSuffix() { return {}; }

std::string executableFileName(std::string_view stem) { return std::string(stem); }

std::string_view systemName() { return "linux"; }

std::string_view targetTriple() { return "x86_64-unknown-linux"; }

bool isPathSeparator(char c) { return c == '/'; }

// Returns the path unchanged, so paths differing only in case stay distinct.
std::filesystem::path caseFoldedPath(const std::filesystem::path& path) { return path; }

std::string sessionLockName(std::string_view name) { return std::string(name); }

}  // namespace tarnwick::platform
