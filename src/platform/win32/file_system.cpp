#include "platform/file_system.h"

#include <random>

#include "base/files.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

base::Error systemError(std::string_view operation, const std::filesystem::path& path) {
  return win32::systemError(std::string(operation) + " " + base::pathToUtf8(path));
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

base::Status writeTo(const std::filesystem::path& path, std::string_view bytes, DWORD disposition, bool flush) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return base::fail(systemError("open", path));
  bool ok = writeAll(file, bytes) && (!flush || FlushFileBuffers(file));
  base::Error failure = ok ? base::Error("") : systemError("write", path);
  CloseHandle(file);
  if (!ok) return base::fail(std::move(failure));
  return {};
}

}  // namespace

// Windows has no permission bits of this kind; files inherit the folder's access rules.
base::Status createDirectories(const std::filesystem::path& folder, unsigned) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return base::fail(base::Error::system("mkdir " + base::pathToUtf8(folder), code));
  if (!std::filesystem::is_directory(folder, code)) {
    return base::fail(
        base::Error::system("mkdir " + base::pathToUtf8(folder), std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

base::Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned) {
  return writeTo(path, bytes, CREATE_ALWAYS, false);
}

base::Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned) {
  std::random_device random;
  std::filesystem::path temporary = path;
  temporary += L".tmp-" + std::to_wstring(random());
  if (auto written = writeTo(temporary, bytes, CREATE_NEW, true); !written) {
    DeleteFileW(temporary.c_str());
    return written;
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    base::Error error = systemError("rename", path);
    DeleteFileW(temporary.c_str());
    return base::fail(std::move(error));
  }
  return {};
}

}  // namespace tarnwick::platform
