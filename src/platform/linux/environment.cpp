/*
 * Reads and changes the process environment, and finds the user's home folder. It prefers a
 * non-empty $HOME and falls back to the password-database entry for the real user ID.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnwick::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // The value is copied because a later setenv or unsetenv may invalidate getenv's pointer.
  return std::string(value);
}

// The final 1 overwrites any existing value.
void setEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironmentVariable(const std::string& name) { ::unsetenv(name.c_str()); }

base::Result<std::filesystem::path> homeDirectory() {
  if (auto home = environmentVariable("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // 16 KiB holds the entry's strings. An entry larger than that makes getpwuid_r fail, and the
  // function then reports $HOME as undefined.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return base::fail("$HOME is not defined");
}

}  // namespace tarnwick::platform
