#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform::win32 {

// One open key of the current user's registry, closed when destroyed. Reads fail when
// the value is missing or of another type; texts are UTF-8 on this side.
class RegistryKey {
 public:
  // Opens HKEY_CURRENT_USER\<path> to read and change values, creating the key when it is
  // missing; an error names the path.
  static base::Result<RegistryKey> openCurrentUser(std::wstring_view path);

  RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  RegistryKey& operator=(RegistryKey&&) = delete;
  RegistryKey(const RegistryKey&) = delete;
  ~RegistryKey();

  base::Result<std::uint32_t> readDword(std::string_view name) const;
  // REG_SZ (and REG_EXPAND_SZ, unexpanded).
  base::Result<std::string> readString(std::string_view name) const;
  base::Status writeDword(std::string_view name, std::uint32_t value);
  base::Status writeString(std::string_view name, std::string_view value);
  base::Status remove(std::string_view name);

 private:
  explicit RegistryKey(HKEY key) : key_(key) {}
  HKEY key_;
};

}  // namespace tarnwick::platform::win32
