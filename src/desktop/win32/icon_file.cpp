/*
 * Writes icon bytes to a temporary file named after their MD5 digest, and loads icons from such
 * files. `md5Hex` walks the provider steps: open, object size, create, hash, finish. `HashHandles`
 * releases whatever handles were obtained on every return. `iconFileFor` names the file by that
 * digest and writes it only when no regular file of that name exists.
 */
#include "desktop/win32/icon_file.h"

// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <array>
#include <vector>

#include "base/files.h"
#include "platform/file_system.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::desktop::win32 {

namespace {

// Closes what the digest opened, whichever step it got to.
struct HashHandles {
  // Null means that step never produced a handle, and the destructor skips it.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~HashHandles() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

base::Error cryptoError(std::string_view step, NTSTATUS status) {
  return base::Error(std::string(step) + " failed: status " + std::to_string(static_cast<unsigned long>(status)));
}

}  // namespace

base::Result<std::string> md5Hex(std::string_view bytes) {
  HashHandles handles;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  if (status < 0) {
    // Cleared on failure so the destructor never closes a handle the call did not produce.
    handles.algorithm = nullptr;
    return base::fail(cryptoError("open MD5 provider", status));
  }
  DWORD objectLength = 0;
  ULONG written = 0;
  status = BCryptGetProperty(handles.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                             sizeof objectLength, &written, 0);
  // A negative NTSTATUS is a failure; zero and positive values count as success here.
  if (status < 0) return base::fail(cryptoError("MD5 object size", status));
  // Caller-owned storage for the hash object, sized as the provider reported.
  std::vector<UCHAR> object(objectLength);
  status = BCryptCreateHash(handles.algorithm, &handles.hash, object.data(), objectLength, nullptr, 0, 0);
  if (status < 0) {
    handles.hash = nullptr;
    return base::fail(cryptoError("create MD5 hash", status));
  }
  // Empty input skips the data step; finishing still yields the digest of no bytes.
  if (!bytes.empty()) {
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    status = BCryptHashData(handles.hash, data, static_cast<ULONG>(bytes.size()), 0);
    if (status < 0) return base::fail(cryptoError("MD5 data", status));
  }
  std::array<UCHAR, 16> digest{};
  status = BCryptFinishHash(handles.hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (status < 0) return base::fail(cryptoError("MD5 finish", status));

  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  // High nibble first, so the byte 0x3f gives "3f", and 16 bytes give 32 digits.
  for (UCHAR byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

base::Result<std::filesystem::path> iconFileFor(std::string_view icoBytes) {
  auto digest = md5Hex(icoBytes);
  if (!digest) return base::fail(digest.error());
  std::error_code code;
  auto folder = std::filesystem::temp_directory_path(code);
  if (code) return base::fail(base::Error::system("temporary folder", code));
  auto path = folder / ("tarnwick-tray-" + *digest + ".ico");
  // The name stands for the content, so a file already there holds these bytes; a new one
  // appears whole, as another instance may be loading it at the same moment.
  if (std::filesystem::is_regular_file(path, code)) return path;
  if (auto written = platform::replaceFile(path, icoBytes, 0644); !written) return base::fail(written.error());
  return path;
}

HICON loadIconFile(const std::filesystem::path& path) {
  return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

}  // namespace tarnwick::desktop::win32
