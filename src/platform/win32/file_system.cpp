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

// The file a chain of symbolic links ends at; `path` itself when it is no link.
base::Result<std::filesystem::path> followLinks(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return base::fail(base::Error::system("readlink " + base::pathToUtf8(path), error));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return base::fail(base::Error::system("open " + base::pathToUtf8(path),
                                        std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

// Removes the temporaries for `name` that no writer has open: a writer opens its
// temporary without sharing, so deleting one that is being written fails. (Between its
// closing and the rename a temporary is unprotected; writers of one file that run at
// once also share a lock of their own, as the user files' edits do.)
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return;
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const auto& entry = listing->path();
    if (isReplacementTemporary(base::pathToUtf8(entry.filename()), name)) DeleteFileW(entry.c_str());
  }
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
  auto resolved = followLinks(path);
  if (!resolved) return base::fail(resolved.error());
  const std::filesystem::path& target = *resolved;
  std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();

  DWORD existing = GetFileAttributesW(target.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return base::fail(win32::systemError("stat " + base::pathToUtf8(target), code));
    }
  } else if (existing & FILE_ATTRIBUTE_DIRECTORY) {
    return base::fail(
        base::Error::system("replace " + base::pathToUtf8(target), std::make_error_code(std::errc::is_a_directory)));
  } else if (existing & FILE_ATTRIBUTE_READONLY) {
    return base::fail(base::Error::system("replace " + base::pathToUtf8(target) + ": the file is read-only",
                                          std::make_error_code(std::errc::permission_denied)));
  }
  // The new file takes on the attributes a user sets by hand; the rest (compression,
  // encryption, sparseness) belong to how the data is stored and are left to the system.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (existing != INVALID_FILE_ATTRIBUTES) {
    attributes = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  }

  std::string name = base::pathToUtf8(target.filename());
  removeStaleTemporaries(folder, name);

  static thread_local std::mt19937_64 random(std::random_device{}());
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = folder / base::pathFromUtf8(replacementTemporaryName(name, random()));
    // No sharing: while it is open, no other writer can open or delete it.
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return base::fail(systemError("open", temporary));
  bool ok = writeAll(file, bytes) && FlushFileBuffers(file);
  base::Error failure = ok ? base::Error("") : systemError("write", temporary);
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return base::fail(std::move(failure));
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    base::Error error = systemError("rename", target);
    DeleteFileW(temporary.c_str());
    return base::fail(std::move(error));
  }
  return {};
}

}  // namespace tarnwick::platform
