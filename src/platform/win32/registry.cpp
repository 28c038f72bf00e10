/*
 * Wraps one open key under HKEY_CURRENT_USER, converting UTF-8 names and texts to UTF-16 for the
 * registry calls and back. Every failure becomes an error carrying the Win32 status, the operation
 * and the value or key name. The key is opened, or created, once with query and set rights, which
 * the reads, writes and deletes all rely on. The destructor closes it unless it was moved from.
 */
#include "platform/win32/registry.h"

#include "platform/win32/win32_error.h"

namespace tarnwick::platform::win32 {

namespace {

// For example, operation "read registry value" and name "Theme" give the text "read registry value
// Theme".
base::Error registryError(std::string_view operation, std::string_view name, LSTATUS status) {
  return systemError(std::string(operation) + " " + std::string(name), static_cast<DWORD>(status));
}

}  // namespace

base::Result<RegistryKey> RegistryKey::openCurrentUser(std::wstring_view path) {
  std::wstring subKey(path);
  HKEY key = nullptr;
  // Created when missing: a fresh profile may not have the key yet.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return base::fail(registryError("open registry key", "HKCU\\" + narrow(path), status));
  return RegistryKey(key);
}

RegistryKey::~RegistryKey() {
  // A moved-from key holds null and closes nothing.
  if (key_ != nullptr) RegCloseKey(key_);
}

base::Result<std::uint32_t> RegistryKey::readDword(std::string_view name) const {
  std::wstring valueName = wide(name);
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  // Type and size are both checked, so only a four-byte REG_DWORD passes; a larger value already
  // fails the query with ERROR_MORE_DATA.
  LSTATUS status = RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (status != ERROR_SUCCESS) return base::fail(registryError("read registry value", name, status));
  if (type != REG_DWORD || size != sizeof value)
    return base::fail("registry value " + std::string(name) + " is not a DWORD");
  return value;
}

base::Result<std::string> RegistryKey::readString(std::string_view name) const {
  std::wstring valueName = wide(name);
  DWORD type = 0;
  DWORD size = 0;
  // This call only sizes the value: with no buffer it reports the type and the byte size, or, for
  // a missing value, an error that skips the loop.
  LSTATUS status = RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, nullptr, &size);
  for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return base::fail("registry value " + std::string(name) + " is not text");
    }
    // One character more than the reported size leaves room for a terminator the stored value may
    // lack. For example, "abc" stored with its terminator is 8 bytes, giving a 5-character buffer;
    // the read returns 8 bytes, which is 4 characters, and the trailing NUL is dropped.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status == ERROR_SUCCESS) {
      buffer.resize(bytes / sizeof(wchar_t));
      // The stored text may or may not carry its terminator.
      while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
      return narrow(buffer);
    }
    // The value grew between the two reads; ask again, a few times at most.
    if (status != ERROR_MORE_DATA || attempt == 3) break;
    size = bytes;
  }
  return base::fail(registryError("read registry value", name, status));
}

base::Status RegistryKey::writeDword(std::string_view name, std::uint32_t value) {
  std::wstring valueName = wide(name);
  DWORD data = value;
  LSTATUS status =
      RegSetValueExW(key_, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  if (status != ERROR_SUCCESS) return base::fail(registryError("write registry value", name, status));
  return {};
}

base::Status RegistryKey::writeString(std::string_view name, std::string_view value) {
  std::wstring valueName = wide(name);
  std::wstring data = wide(value);
  // The byte count includes the terminator, so the stored REG_SZ data carries it.
  auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  LSTATUS status =
      RegSetValueExW(key_, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) return base::fail(registryError("write registry value", name, status));
  return {};
}

base::Status RegistryKey::remove(std::string_view name) {
  std::wstring valueName = wide(name);
  // A value that does not exist also fails, since any status other than success is an error.
  LSTATUS status = RegDeleteValueW(key_, valueName.c_str());
  if (status != ERROR_SUCCESS) return base::fail(registryError("delete registry value", name, status));
  return {};
}

}  // namespace tarnwick::platform::win32
