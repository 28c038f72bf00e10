/*
 * Builds test archives. makeZip writes entries through minizip into a temporary file and reads the
 * bytes back, while makeTarGz builds ustar records in memory. Each record is a header from
 * tarHeader, with octal fields written by putOctal, followed by data padded to 512 bytes. gzip
 * compresses the tar with zlib in a single deflate call.
 */
#include "archives.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "support/sandbox.h"

namespace tarnwick::update::testing {
namespace {

// Writes value as octal, padded with zeros to width-1 digits and ending in NUL; for example width
// 8 and 0755 give "0000755\0".
void putOctal(std::string& header, std::size_t offset, std::size_t width, unsigned long long value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  } while (value != 0);
  while (digits.size() < width - 1) digits.insert(digits.begin(), '0');
  header.replace(offset, width - 1, digits);
  header[offset + width - 1] = '\0';
}

std::string tarHeader(const std::string& name, std::size_t size, char type) {
  std::string header(512, '\0');
  // Only the first 100 bytes of the name fit; longer names depend on the long-name record written
  // just before.
  header.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  putOctal(header, 100, 8, 0755);
  putOctal(header, 108, 8, 0);
  putOctal(header, 116, 8, 0);
  putOctal(header, 124, 12, size);
  putOctal(header, 136, 12, 1700000000);
  header[156] = type;
  // The "ustar\0" magic and version "00" mark a POSIX ustar header.
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  // The checksum is summed with its own field set to eight spaces, then stored as six octal
  // digits, a NUL and a space (bytes 148 to 155).
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  putOctal(header, 148, 7, sum);
  header[155] = ' ';
  return header;
}

void appendRecord(std::string& tar, const std::string& name, const std::string& bytes, char type) {
  tar += tarHeader(name, bytes.size(), type);
  tar += bytes;
  // Pads the data to a 512-byte boundary: 600 bytes get 424 zeros, and 512 bytes get none thanks
  // to the outer % 512.
  tar.append((512 - bytes.size() % 512) % 512, '\0');
}

}  // namespace

std::string makeZip(const std::vector<ArchiveEntry>& entries) {
  std::random_device random;
  // A random name in the system temp folder makes it unlikely that concurrent calls share a file.
  auto path = std::filesystem::temp_directory_path() / ("tarnwick-zip-" + std::to_string(random()) + ".zip");
  zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("zipOpen64 failed");
  for (const ArchiveEntry& entry : entries) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
      throw std::runtime_error("zipOpenNewFileInZip64 failed");
    }
    // Entries with no data, such as folders named with a trailing slash, get no write.
    if (!entry.bytes.empty()) zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  std::string bytes = tarnwick::testing::readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // Window bits of 15 + 16 select the gzip wrapper instead of raw zlib.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus slack is large enough for one Z_FINISH call to produce the whole stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string makeTarGz(const std::vector<ArchiveEntry>& entries, LongNames longNames) {
  std::string tar;
  for (const ArchiveEntry& entry : entries) {
    if (entry.name.size() > 100) {
      if (longNames == LongNames::gnu) {
        // GNU form: a "././@LongLink" record of type 'L' holding the full name with a NUL comes
        // before the real header.
        appendRecord(tar, "././@LongLink", entry.name + '\0', 'L');
      } else {
        std::string record = " path=" + entry.name + "\n";
        std::size_t length = record.size();
        // The pax length counts its own digits, so it is repeated until stable; a 137-byte record
        // gives 137, then 3 + 137 = 140, and 140 is stable.
        while (std::to_string(length).size() + record.size() != length)
          length = std::to_string(length).size() + record.size();
        appendRecord(tar, "PaxHeaders/x", std::to_string(length) + record, 'x');
      }
    }
    // Only type '0' records carry data; folders and links get an empty body.
    appendRecord(tar, entry.name, entry.type == '0' ? entry.bytes : std::string(), entry.type);
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  return gzip(tar);
}

}  // namespace tarnwick::update::testing
