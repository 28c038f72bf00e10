#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Facts about the system the program was built for, so that portable packages ask here
// instead of testing the system themselves.
namespace tarnwick::platform {

// What executables' file names end with: ".exe" on Windows, nothing on Linux.
std::string_view executableSuffix();
// `stem` with the executable suffix.
std::string executableFileName(std::string_view stem);

// The system's word in release asset names: "windows" or "linux".
std::string_view systemName();
// The build target as architecture-vendor-system, the form compilers name targets by,
// without the ABI: "x86_64-pc-windows" or "x86_64-unknown-linux".
std::string_view targetTriple();

// Whether `c` separates the folders of a path: '/' everywhere, '\' as well on Windows.
bool isPathSeparator(char c);
// The path in the form in which two names of one file compare equal: lower case on
// Windows, where file names ignore letter case; unchanged on Linux.
std::filesystem::path caseFoldedPath(const std::filesystem::path& path);

// The name of a lock shared by the processes of one log-on session: `name` with the
// "Local\" prefix on Windows, `name` itself on Linux.
std::string sessionLockName(std::string_view name);

}  // namespace tarnwick::platform
