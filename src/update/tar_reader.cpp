/*
 * Reads a gzip-compressed tar archive one entry at a time without unpacking it. Inflater supplies
 * decompressed bytes from the file, and readExact, skip and readSmall build on it. next parses
 * 512-byte headers and folds GNU long-name ('L') and pax ('x') records into the entry that
 * follows. remaining_ and padding_ carry the current entry's unread content between next and
 * readContent, so next first skips whatever readContent left.
 */
#include "update/tar_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/files.h"
#include "base/format.h"

namespace tarnwick::update {
namespace {

constexpr std::size_t kBlock = 512;
// Long names and pax records larger than this are not names.
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;

// An octal number field, or the base-256 form GNU tar writes for large sizes.
std::optional<std::uint64_t> numberField(const char* field, std::size_t width) {
  // A first byte with its top bit set marks base-256: its low 7 bits are the highest digits,
  // followed by the remaining bytes.
  auto bytes = reinterpret_cast<const unsigned char*>(field);
  if (bytes[0] & 0x80) {
    std::uint64_t value = bytes[0] & 0x7f;
    for (std::size_t i = 1; i < width; ++i) {
      // Before each 8-bit shift, any bit above bit 55 would be lost, so such a field is rejected.
      if (value >> 55) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Stops before value * 8 could overflow 64 bits.
    if (value >> 60) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return 0;
  return value;
}

std::string textField(const char* field, std::size_t width) {
  return std::string(field, std::find(field, field + width, '\0'));
}

// The stored checksum is the sum of all 512 header bytes, with its own field (offsets 148 to 155)
// counted as spaces. Both the unsigned and the signed byte sum are accepted, since bytes above
// 0x7f add differently.
bool checksumMatches(const std::array<char, kBlock>& header) {
  auto stored = numberField(header.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    bool inField = i >= 148 && i < 156;
    unsigned char byte = inField ? ' ' : static_cast<unsigned char>(header[i]);
    unsignedSum += byte;
    signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
  }
  return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

// The "path" value of a pax extended header ("<length> path=<value>\n" records).
std::optional<std::string> paxPath(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    auto space = records.find(' ');
    if (space == std::string_view::npos) break;
    std::uint64_t length = 0;
    for (char c : records.substr(0, space)) {
      // The length guard keeps the digit loop from overflowing; a malformed record ends parsing
      // with the path found so far.
      if (c < '0' || c > '9' || length > records.size()) return path;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length counts the whole record, its digits, space and newline included. For example, "16
    // path=foo/bar\n" is 16 bytes and yields "path=foo/bar". A later path record replaces an
    // earlier one.
    if (length <= space + 1 || length > records.size()) return path;
    std::string_view record = records.substr(space + 1, length - space - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return path;
}

}  // namespace

// gzip decompression of a file read in pieces; a file of several gzip members reads as
// their concatenation.
struct TarGzReader::Inflater {
  std::ifstream file;
  z_stream stream{};
  bool initialised = false;
  bool finished = false;
  // Compressed input is read 64 KiB at a time.
  std::vector<unsigned char> input = std::vector<unsigned char>(1 << 16);

  ~Inflater() {
    if (initialised) inflateEnd(&stream);
  }

  // Up to `size` bytes; 0 only at the end of the data.
  base::Result<std::size_t> read(char* buffer, std::size_t size) {
    std::size_t produced = 0;
    // Compressed input is refilled from the file only once zlib has used all of it.
    while (produced < size && !finished) {
      if (stream.avail_in == 0) {
        file.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
        std::streamsize got = file.gcount();
        // Running out of file before the gzip data ends is an error; a clean end comes only
        // through `finished`.
        if (got <= 0) {
          if (file.bad()) return base::fail("tar.gz: read error");
          return base::fail("tar.gz: unexpected end of compressed data");
        }
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
      }
      stream.next_out = reinterpret_cast<Bytef*>(buffer + produced);
      stream.avail_out = static_cast<uInt>(size - produced);
      int status = inflate(&stream, Z_NO_FLUSH);
      produced = size - stream.avail_out;
      if (status == Z_STREAM_END) {
        // Another member may follow; anything else after the data ends it.
        if (stream.avail_in == 0) {
          // peek sets eof only when no bytes remain in the file. Otherwise inflateReset restarts
          // zlib for the next member.
          file.peek();
          if (file.eof()) {
            finished = true;
            break;
          }
        }
        // Leftover input that does not begin with 0x1f, the gzip header's first byte, is ignored
        // as trailing data.
        if (stream.avail_in > 0 && stream.next_in[0] != 0x1f) {
          finished = true;
          break;
        }
        inflateReset(&stream);
        continue;
      }
      // Z_BUF_ERROR only means no progress this call; the loop refills input and tries again.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return base::fail(base::format("tar.gz: %s", stream.msg != nullptr ? stream.msg : "corrupt data"));
      }
    }
    return produced;
  }
};

TarGzReader::TarGzReader() : inflater_(std::make_unique<Inflater>()) {}
TarGzReader::~TarGzReader() = default;

base::Result<std::unique_ptr<TarGzReader>> TarGzReader::open(const std::filesystem::path& archive) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<TarGzReader> reader(new TarGzReader());
  Inflater& inflater = *reader->inflater_;
  inflater.file.open(archive, std::ios::binary);
  if (!inflater.file) {
    // Any open failure is reported as a missing file.
    return base::fail(base::Error::system("open " + base::pathToUtf8(archive),
                                          std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // 15 + 16: gzip framing only.
  if (inflateInit2(&inflater.stream, 15 + 16) != Z_OK) return base::fail("tar.gz: cannot start zlib");
  inflater.initialised = true;
  return reader;
}

base::Status TarGzReader::readExact(char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto got = inflater_->read(buffer + done, size - done);
    if (!got) return base::fail(got.error());
    if (*got == 0) return base::fail("tar.gz: unexpected end of archive");
    done += *got;
  }
  return {};
}

base::Status TarGzReader::skip(std::uint64_t size) {
  std::array<char, 1 << 14> buffer;
  while (size > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (auto read = readExact(buffer.data(), piece); !read) return read;
    size -= piece;
  }
  return {};
}

base::Result<std::string> TarGzReader::readSmall(std::uint64_t size) {
  if (size > kMaxMetadataBytes) return base::fail("tar.gz: oversized name record");
  std::string content(static_cast<std::size_t>(size), '\0');
  if (auto read = readExact(content.data(), content.size()); !read) return base::fail(read.error());
  // Content is padded to the next 512-byte boundary: 700 bytes are followed by 324 of padding, and
  // 1024 bytes by none.
  std::uint64_t padding = (kBlock - size % kBlock) % kBlock;
  if (auto skipped = skip(padding); !skipped) return base::fail(skipped.error());
  return content;
}

base::Result<std::optional<TarEntry>> TarGzReader::next() {
  // The previous entry's unread content and padding are skipped here, so callers may move on
  // without reading content.
  if (auto skipped = skip(remaining_ + padding_); !skipped) return base::fail(skipped.error());
  remaining_ = 0;
  padding_ = 0;
  // Set by an 'L' or 'x' record, and applies only to the next real header in this call.
  std::optional<std::string> longName;
  for (;;) {
    std::array<char, kBlock> header;
    std::size_t done = 0;
    while (done < kBlock) {
      auto got = inflater_->read(header.data() + done, kBlock - done);
      if (!got) return base::fail(got.error());
      // No bytes at all is a clean end; a partial block is an error.
      if (*got == 0) break;
      done += *got;
    }
    // Archives end with zero blocks; some writers leave them out.
    if (done == 0) return std::optional<TarEntry>();
    if (done < kBlock) return base::fail("tar.gz: unexpected end of archive");
    // The first all-zero block ends the archive; the following one is never read.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
      return std::optional<TarEntry>();
    }
    if (!checksumMatches(header)) return base::fail("tar.gz: bad header checksum");
    auto size = numberField(header.data() + 124, 12);
    if (!size) return base::fail("tar.gz: bad entry size");
    char type = header[156];
    // A pax header without a path record leaves any earlier long name in place.
    if (type == 'L' || type == 'x') {
      auto content = readSmall(*size);
      if (!content) return base::fail(content.error());
      if (type == 'L') {
        longName = textField(content->data(), content->size());
      } else if (auto path = paxPath(*content)) {
        longName = *path;
      }
      continue;
    }
    TarEntry entry;
    entry.type = type;
    entry.size = *size;
    if (longName) {
      entry.name = *longName;
    } else {
      entry.name = textField(header.data(), 100);
      // ustar headers may split a name; a non-empty prefix field is joined in front with "/".
      if (std::string_view(header.data() + 257, 5) == "ustar") {
        std::string prefix = textField(header.data() + 345, 155);
        if (!prefix.empty()) entry.name = prefix + "/" + entry.name;
      }
    }
    // Links, devices, folders and pipes carry no content whatever their size field says.
    bool noContent = type >= '1' && type <= '6';
    // Padding derives from remaining_, so entries without content skip no padding either.
    remaining_ = noContent ? 0 : *size;
    padding_ = (kBlock - remaining_ % kBlock) % kBlock;
    return std::optional<TarEntry>(std::move(entry));
  }
}

base::Status TarGzReader::readContent(const std::function<bool(std::string_view)>& sink) {
  std::array<char, 1 << 16> buffer;
  while (remaining_ > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
    if (auto read = readExact(buffer.data(), piece); !read) return read;
    remaining_ -= piece;
    // The piece is already deducted, so after a refused write the rest of the entry is still
    // skipped by next.
    if (!sink(std::string_view(buffer.data(), piece))) return base::fail("tar.gz: write failed");
  }
  return {};
}

}  // namespace tarnwick::update
