/*
 * Decodes the raw security.capability attribute into permitted and inheritable bit sets plus the
 * effective flag. It then checks those sets for the three capabilities a TUN inbound needs, and
 * builds the pkexec/setcap argument vector that grants them.
 */
#include "desktop/file_capabilities.h"

#include "base/files.h"

namespace tarnwick::desktop::capabilities {
namespace {

constexpr std::uint32_t kRevisionMask = 0xFF000000;
constexpr std::uint32_t kRevision1 = 0x01000000;
constexpr std::uint32_t kRevision2 = 0x02000000;
constexpr std::uint32_t kRevision3 = 0x03000000;
constexpr std::uint32_t kEffectiveFlag = 0x000001;

// Reads four bytes at `offset` as a little-endian value. Callers must keep offset + 4 within the
// size, which the exact length checks in parseAttribute guarantee.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

}  // namespace

std::optional<FileCapabilities> parseAttribute(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t magic = littleEndian32(bytes, 0);
  std::size_t words = 0;
  // The top byte of the first word selects the layout. After a 4-byte header, each 32-bit half has
  // a permitted word and an inheritable word, so one half takes 12 bytes and two halves take 20.
  // Revision 3 appends four more bytes, which are not read.
  switch (magic & kRevisionMask) {
    case kRevision1:
      if (bytes.size() != 12) return std::nullopt;
      words = 1;
      break;
    case kRevision2:
      if (bytes.size() != 20) return std::nullopt;
      words = 2;
      break;
    case kRevision3:
      // Revision 3 adds the owner of the user namespace the grant belongs to.
      if (bytes.size() != 24) return std::nullopt;
      words = 2;
      break;
    default: return std::nullopt;
  }
  FileCapabilities capabilities;
  capabilities.effective = (magic & kEffectiveFlag) != 0;
  // Word 1 fills the upper halves. With revision 2, permitted bits 32 to 63 come from offset 12
  // and the matching inheritable bits come from offset 16.
  for (std::size_t word = 0; word < words; ++word) {
    capabilities.permitted |= std::uint64_t(littleEndian32(bytes, 4 + word * 8)) << (32 * word);
    capabilities.inheritable |= std::uint64_t(littleEndian32(bytes, 8 + word * 8)) << (32 * word);
  }
  return capabilities;
}

// Inheritable bits play no part here, and a file with all three capabilities permitted but without
// the effective flag gives false.
bool grantsTun(const FileCapabilities& capabilities) {
  return capabilities.effective && capabilities.has(kNetAdmin) && capabilities.has(kNetBindService) &&
         capabilities.has(kNetRaw);
}

std::vector<std::string> grantCommand(const std::filesystem::path& pkexec, const std::filesystem::path& setcap,
                                      const std::filesystem::path& engine) {
  return {base::pathToUtf8(pkexec), base::pathToUtf8(setcap), std::string(kTunGrant), base::pathToUtf8(engine)};
}

}  // namespace tarnwick::desktop::capabilities
