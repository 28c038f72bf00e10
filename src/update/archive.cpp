/*
 * Pulls single executables out of downloaded zip and tar.gz archives. Zip is read through minizip,
 * using file callbacks over std::ifstream, and tar.gz through TarGzReader. Every extracted file is
 * written by ExecutableFileWriter, which gives it mode 0755 after a complete write. Entry names
 * are cut to a single checked base name before a file is created, so each file lands directly in
 * the given folder. Core archives yield the engine binary, plus DLLs from zip; program archives
 * yield the application executable, chosen by AppEntryChooser in a first pass and extracted in a
 * second.
 */
#include "update/archive_internal.h"

#include <minizip/unzip.h>

#include <array>
#include <fstream>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/system_facts.h"
#include "update/assets_internal.h"
#include "update/limits.h"
#include "update/tar_reader.h"

namespace tarnwick::update {
namespace {

// Owner read, write and execute, and group and others read and execute: 0755.
constexpr auto kExecutableMode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                 std::filesystem::perms::others_exec;

// minizip reads through these, so that archive paths reach the system as wide strings on
// Windows instead of through the ANSI code page.
void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Shared wording for an entry over the size limit, naming the entry.
base::Error entryTooLarge(std::string_view entryName, std::uint64_t limit) {
  return sizeLimitError(base::format("archive entry %q", entryName), limit);
}

// One regular-file entry of a tar.gz archive into `target`; a failure leaves no file.
base::Status extractTarEntry(TarGzReader& reader, const TarEntry& entry, const std::filesystem::path& target,
                             std::uint64_t maxBytes) {
  // A tar header states the exact size, and the reader never gives more.
  if (entry.size > maxBytes) return base::fail(entryTooLarge(entry.name, maxBytes));
  // Opening creates or truncates `target`, so an earlier file with the same name is replaced.
  ExecutableFileWriter writer(target);
  if (auto opened = writer.openStatus(); !opened) return opened;
  auto read = reader.readContent([&](std::string_view piece) { return writer.write(piece); });
  auto written = writer.close();
  // A read failure takes precedence over a write failure, and either way the partial file is
  // removed.
  base::Status outcome = !read ? read : written;
  if (!outcome) removeQuietly(target);
  return outcome;
}

// The opaque name is the address of ZipArchive::path_, passed through unzOpen2_64, so the path
// never becomes a narrow string. Returning nullptr tells minizip the open failed.
voidpf zipOpen(voidpf, const void* name, int) {
  auto* stream = new std::ifstream(*static_cast<const std::filesystem::path*>(name), std::ios::binary);
  if (!*stream) {
    delete stream;
    return nullptr;
  }
  return stream;
}

uLong zipRead(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* in = static_cast<std::ifstream*>(stream);
  in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  auto got = in->gcount();
  // A short read at end of file sets eof and fail. Clearing them lets later tell and seek calls
  // work, while a bad stream stays bad for zipError.
  if (in->eof() && !in->bad()) in->clear();
  return static_cast<uLong>(got);
}

// Archives are only read here, so writes report zero bytes.
uLong zipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T zipTell(voidpf, voidpf stream) {
  auto position = static_cast<std::ifstream*>(stream)->tellg();
  // tellg gives -1 on failure, which is passed on as the all-ones value.
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long zipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* in = static_cast<std::ifstream*>(stream);
  // The state is cleared first, because a stream that hit end of file would refuse to seek.
  in->clear();
  std::ios::seekdir direction = origin == ZLIB_FILEFUNC_SEEK_CUR   ? std::ios::cur
                                : origin == ZLIB_FILEFUNC_SEEK_END ? std::ios::end
                                                                   : std::ios::beg;
  // Any origin other than current or end is treated as from the start. The result is 0 on success
  // and -1 on failure.
  in->seekg(static_cast<std::streamoff>(offset), direction);
  return in->fail() ? -1 : 0;
}

int zipClose(voidpf, voidpf stream) {
  delete static_cast<std::ifstream*>(stream);
  return 0;
}

// Only a bad stream counts as an error, since eof and fail are cleared by the read and seek
// callbacks.
int zipError(voidpf, voidpf stream) { return static_cast<std::ifstream*>(stream)->bad() ? 1 : 0; }

class ZipArchive {
 public:
  // handle_ stays null when the open failed, so nothing is closed in that case.
  ~ZipArchive() {
    if (handle_ != nullptr) unzClose(handle_);
  }

  base::Status open(const std::filesystem::path& path) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &zipOpen;
    functions.zread_file = &zipRead;
    functions.zwrite_file = &zipWrite;
    functions.ztell64_file = &zipTell;
    functions.zseek64_file = &zipSeek;
    functions.zclose_file = &zipClose;
    functions.zerror_file = &zipError;
    // Kept as a member because its address is what zipOpen receives.
    path_ = path;
    handle_ = unzOpen2_64(&path_, &functions);
    if (handle_ == nullptr)
      return base::fail(base::format("open %s: not a readable zip archive", base::pathToUtf8(path)));
    return {};
  }

  // Calls `visit` with each entry's name in archive order until it returns false.
  base::Status forEachEntry(const std::function<base::Result<bool>(const std::string& name)>& visit) {
    int status = unzGoToFirstFile(handle_);
    while (status == UNZ_OK) {
      // Zero-filled and read with one byte to spare, so the name is always NUL-terminated, even
      // when it fills the buffer.
      std::array<char, 65536> name{};
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(handle_, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return base::fail("zip: unreadable entry");
      }
      auto carryOn = visit(std::string(name.data()));
      if (!carryOn) return base::fail(carryOn.error());
      // A false from `visit` ends the walk successfully, with the archive left on the current
      // entry for extractCurrent.
      if (!*carryOn) return {};
      status = unzGoToNextFile(handle_);
    }
    // Any status other than the normal end of the list means the directory could not be walked to
    // its end.
    if (status != UNZ_END_OF_LIST_OF_FILE) return base::fail("zip: corrupt directory");
    return {};
  }

  // The current entry's uncompressed bytes into `target` (created or truncated, mode 0755);
  // an entry larger than `maxBytes` leaves no file.
  base::Status extractCurrent(const std::string& entryName, const std::filesystem::path& target,
                              std::uint64_t maxBytes) {
    // The header is read without the name, only to get the stored size.
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(handle_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return base::fail("zip: unreadable entry");
    }
    // The stored size is checked first, the bytes themselves while they are written.
    if (info.uncompressed_size > maxBytes) return base::fail(entryTooLarge(entryName, maxBytes));
    // From here on, every exit closes the entry again.
    if (unzOpenCurrentFile(handle_) != UNZ_OK) return base::fail("zip: cannot open entry");
    ExecutableFileWriter writer(target);
    if (auto opened = writer.openStatus(); !opened) {
      unzCloseCurrentFile(handle_);
      return opened;
    }
    std::array<char, 1 << 16> buffer;
    std::optional<base::Error> failure;
    std::uint64_t total = 0;
    for (;;) {
      int got = unzReadCurrentFile(handle_, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (got < 0) {
        failure = base::Error(base::format("zip: corrupt entry data (%d)", got));
        break;
      }
      if (got == 0) break;
      // Bytes are counted against maxBytes as they arrive. With maxBytes 100 and two reads of 64,
      // the total reaches 128 and the loop stops before the second piece is written.
      total += static_cast<std::uint64_t>(got);
      if (total > maxBytes) {
        failure = entryTooLarge(entryName, maxBytes);
        break;
      }
      // A failed write stops the reading, and writer.close below reports it.
      if (!writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
    }
    // A close error here means the entry's CRC did not match.
    int closed = unzCloseCurrentFile(handle_);
    auto written = writer.close();
    base::Status outcome;
    // Failures are judged in order: corrupt or oversized data first, then a write error, then the
    // CRC result from closing the entry. Any failure removes the file.
    if (failure) {
      outcome = base::fail(*failure);
    } else if (!written) {
      outcome = written;
    } else if (closed != UNZ_OK) {
      outcome = base::fail("zip: entry fails its CRC check");
    }
    if (!outcome) removeQuietly(target);
    return outcome;
  }

 private:
  std::filesystem::path path_;
  unzFile handle_ = nullptr;
};

// Picks the program's executable among entry base names, in archive order.
class AppEntryChooser {
 public:
  // true when `baseName` is the final choice.
  bool offer(const std::string& entryName, const std::string& baseName) {
    // The comparison is case-insensitive. The exact executable name is final and ends the walk.
    // Until then, the first name starting with "tarnwick" that fits this platform is kept as a
    // fallback, and a later exact match replaces it.
    std::string lower = base::toLowerAscii(baseName);
    if (lower == appExecutableName()) {
      chosen_ = entryName;
      return true;
    }
    if (!chosen_ && lower.starts_with("tarnwick") && fits(lower)) chosen_ = entryName;
    return false;
  }
  const std::optional<std::string>& chosen() const { return chosen_; }

 private:
  static bool fits(std::string_view lower) {
    std::string_view suffix = platform::executableSuffix();
    // When this platform has no executable suffix, the name must end in platformKey(); otherwise
    // it must end in the suffix.
    return suffix.empty() ? lower.ends_with(platformKey()) : lower.ends_with(suffix);
  }
  std::optional<std::string> chosen_;
};

}  // namespace

// Reduces an entry name to its last component after either separator. It returns an empty string
// for names that must not become files: empty, ".", "..", or containing ':' or a control
// character. For example, "pkg/bin/core" gives "core", while "pkg/bin/" gives "" and callers skip
// it.
std::string safeEntryBaseName(std::string_view entryName) {
  auto slash = entryName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x20) return {};
  }
  return std::string(name);
}

struct ExecutableFileWriter::State {
  std::filesystem::path path;
  std::ofstream out;
  // Sticky: once a write fails, later writes are refused and close reports the failure.
  bool failed = false;
};

ExecutableFileWriter::ExecutableFileWriter(std::filesystem::path path) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  // The file is opened at once; openStatus tells whether that worked, and writes to a stream that
  // never opened fail.
  state_->out.open(state_->path, std::ios::binary | std::ios::trunc);
}

ExecutableFileWriter::~ExecutableFileWriter() = default;

base::Status ExecutableFileWriter::openStatus() const {
  if (state_->out.is_open()) return {};
  return base::fail(base::Error::system("create " + base::pathToUtf8(state_->path),
                                        std::make_error_code(std::errc::permission_denied)));
}

bool ExecutableFileWriter::write(std::string_view bytes) {
  if (state_->failed) return false;
  state_->out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!state_->out) state_->failed = true;
  return !state_->failed;
}

base::Status ExecutableFileWriter::close() {
  // Closing a file that never opened returns the open error.
  if (!state_->out.is_open()) return openStatus();
  state_->out.flush();
  if (!state_->out) state_->failed = true;
  state_->out.close();
  if (state_->failed || state_->out.fail()) {
    return base::fail(
        base::Error::system("write " + base::pathToUtf8(state_->path), std::make_error_code(std::errc::io_error)));
  }
  std::error_code ignored;
  // The mode is set only after a complete write, and a failure to set it is ignored.
  std::filesystem::permissions(state_->path, kExecutableMode, ignored);
  return {};
}

// Copies through ExecutableFileWriter, so the copy also gets mode 0755. A write failure ends the
// loop, and close then reports it.
base::Status copyFilePath(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    return base::fail(base::Error::system("open " + base::pathToUtf8(source),
                                          std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  ExecutableFileWriter writer(target);
  if (auto opened = writer.openStatus(); !opened) return opened;
  std::array<char, 1 << 16> buffer;
  // The last short read sets eof and fail but not bad, so only a real read error fails the copy.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = in.gcount();
    if (got > 0 && !writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
  }
  if (in.bad()) {
    (void)writer.close();
    return base::fail(
        base::Error::system("read " + base::pathToUtf8(source), std::make_error_code(std::errc::io_error)));
  }
  return writer.close();
}

// Chooses the format from the archive's file name, ignoring case: .zip, .tar.gz or .tgz. Any other
// name fails without the file being opened.
base::Result<std::filesystem::path> extractCoreBinaryForEngine(const std::filesystem::path& archive,
                                                               const std::filesystem::path& folder,
                                                               engines::Engine engine, std::uint64_t maxEntryBytes) {
  std::string lower = base::toLowerAscii(base::pathToUtf8(archive.filename()));
  std::string name = engines::executableName(engine);
  if (lower.ends_with(".zip")) return extractZipBin(archive, folder, name, maxEntryBytes);
  if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz")) {
    return extractTarGzBin(archive, folder, name, maxEntryBytes);
  }
  return base::fail("unknown archive format");
}

// Extracts the entry whose base name equals `name` exactly, and also every .dll entry, all flat
// into `folder`. Entries whose names reduce to an empty string are skipped.
base::Result<std::filesystem::path> extractZipBin(const std::filesystem::path& archive,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::uint64_t maxEntryBytes) {
  ZipArchive zip;
  if (auto opened = zip.open(archive); !opened) return base::fail(opened.error());
  std::optional<std::filesystem::path> found;
  auto walked = zip.forEachEntry([&](const std::string& entryName) -> base::Result<bool> {
    std::string baseName = safeEntryBaseName(entryName);
    if (baseName.empty()) return true;
    bool sought = baseName == name;
    if (!sought && !base::toLowerAscii(baseName).ends_with(".dll")) return true;
    std::filesystem::path target = folder / base::pathFromUtf8(baseName);
    if (auto written = zip.extractCurrent(entryName, target, maxEntryBytes); !written) {
      return base::fail(written.error());
    }
    // Entries with the same base name go to the same path, so the last one in the archive wins.
    if (sought) found = target;
    return true;
  });
  if (!walked) return base::fail(walked.error());
  if (!found) return base::fail(base::format("%s not found in zip", name));
  return *found;
}

// Only regular-file entries (type '0' or '\0') whose base name equals `name` are written. As with
// zip, a later duplicate overwrites an earlier one.
base::Result<std::filesystem::path> extractTarGzBin(const std::filesystem::path& archive,
                                                    const std::filesystem::path& folder, std::string_view name,
                                                    std::uint64_t maxEntryBytes) {
  auto reader = TarGzReader::open(archive);
  if (!reader) return base::fail(reader.error());
  std::optional<std::filesystem::path> found;
  for (;;) {
    auto entry = (*reader)->next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) break;
    if ((*entry)->type != '0' && (*entry)->type != '\0') continue;
    if (safeEntryBaseName((*entry)->name) != name) continue;
    std::filesystem::path target = folder / base::pathFromUtf8(name);
    if (auto written = extractTarEntry(**reader, **entry, target, maxEntryBytes); !written) {
      return base::fail(written.error());
    }
    found = target;
  }
  if (!found) return base::fail(base::format("%s not found in tar.gz", name));
  return *found;
}

bool looksLikeZip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4];
  // A file shorter than four bytes is not treated as a zip; only the first two bytes, "PK", are
  // compared.
  if (!in.read(head, 4)) return false;
  return head[0] == 'P' && head[1] == 'K';
}

bool looksLikeGzip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[2];
  if (!in.read(reinterpret_cast<char*>(head), 2)) return false;
  // These are the gzip magic bytes.
  return head[0] == 0x1f && head[1] == 0x8b;
}

std::string appExecutableName() { return platform::executableFileName("tarnwick"); }

// The first pass only chooses. The second walks to the first entry with the chosen name, extracts
// it and stops there.
base::Result<std::filesystem::path> extractWindowsClientFromZip(const std::filesystem::path& archive,
                                                                const std::filesystem::path& folder,
                                                                std::uint64_t maxEntryBytes) {
  ZipArchive zip;
  if (auto opened = zip.open(archive); !opened) return base::fail(base::errorf("open zip: %w", opened.error()));
  AppEntryChooser chooser;
  auto walked = zip.forEachEntry([&](const std::string& entryName) -> base::Result<bool> {
    std::string baseName = safeEntryBaseName(entryName);
    return baseName.empty() || !chooser.offer(entryName, baseName);
  });
  if (!walked) return base::fail(walked.error());
  if (!chooser.chosen()) return base::fail("zip has no Tarnwick.exe");
  // Walk again to the chosen entry; names may repeat, so the first with that name counts.
  std::filesystem::path target = folder / "from-zip.exe";
  std::optional<base::Status> result;
  auto found = zip.forEachEntry([&](const std::string& entryName) -> base::Result<bool> {
    if (entryName != *chooser.chosen()) return true;
    result = zip.extractCurrent(entryName, target, maxEntryBytes);
    return false;
  });
  if (!found) return base::fail(found.error());
  // result stays empty if the second walk never meets the chosen name.
  if (!result) return base::fail("zip has no Tarnwick.exe");
  if (!*result) return base::fail(result->error());
  return target;
}

// The first pass stops once the exact name is found. The second pass opens the archive anew and
// extracts the first regular entry with the chosen full name.
base::Result<std::filesystem::path> extractClientFromTarGz(const std::filesystem::path& archive,
                                                           const std::filesystem::path& folder,
                                                           std::uint64_t maxEntryBytes) {
  // Two passes, as with zip: the exact name wins wherever it stands.
  AppEntryChooser chooser;
  {
    auto reader = TarGzReader::open(archive);
    if (!reader) return base::fail(reader.error());
    for (;;) {
      auto entry = (*reader)->next();
      if (!entry) return base::fail(entry.error());
      if (!*entry) break;
      if ((*entry)->type != '0' && (*entry)->type != '\0') continue;
      std::string baseName = safeEntryBaseName((*entry)->name);
      if (!baseName.empty() && chooser.offer((*entry)->name, baseName)) break;
    }
  }
  if (!chooser.chosen()) return base::fail("archive has no " + appExecutableName());
  auto reader = TarGzReader::open(archive);
  if (!reader) return base::fail(reader.error());
  // Uses the same fixed file name as the zip path, and ApplyAppUpdate moves the file on from
  // there.
  std::filesystem::path target = folder / "from-zip.exe";
  for (;;) {
    auto entry = (*reader)->next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) break;
    if (((*entry)->type != '0' && (*entry)->type != '\0') || (*entry)->name != *chooser.chosen()) continue;
    if (auto written = extractTarEntry(**reader, **entry, target, maxEntryBytes); !written) {
      return base::fail(written.error());
    }
    return target;
  }
  return base::fail("archive has no " + appExecutableName());
}

}  // namespace tarnwick::update
