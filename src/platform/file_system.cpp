/*
 * Builds and recognises the names of replaceFile's temporary files. One form has a leading dot and
 * a fixed-width hex number; the other has no dot and one to ten decimal digits.
 */
#include "platform/file_system.h"

#include <algorithm>

namespace tarnwick::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// Earlier versions wrote "<name>.tmp-" and a 32-bit random number in decimal.
constexpr std::size_t kEarlierMaxDigits = 10;

bool allOf(std::string_view text, std::string_view allowed) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

}  // namespace

std::string replacementTemporaryName(std::string_view target, std::uint64_t number) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  name.reserve(1 + target.size() + kTemporaryMark.size() + kTemporaryDigits);
  name += '.';
  name += target;
  name += kTemporaryMark;
  // Writes the 16 nibbles from the most significant down, zero-padded: 255 gives
  // "00000000000000ff".
  for (std::size_t i = kTemporaryDigits; i-- > 0;) name += kDigits[(number >> (i * 4)) & 0xF];
  return name;
}

bool isReplacementTemporary(std::string_view candidate, std::string_view target) {
  // An empty target is refused outright; otherwise a bare ".tmp-" name followed by hex digits
  // would count as its temporary.
  if (target.empty()) return false;
  // The suffix has a fixed length, so one name cannot be a temporary of two targets.
  if (candidate.size() == 1 + target.size() + kTemporaryMark.size() + kTemporaryDigits && candidate[0] == '.' &&
      candidate.substr(1, target.size()) == target &&
      candidate.substr(1 + target.size(), kTemporaryMark.size()) == kTemporaryMark) {
    return allOf(candidate.substr(1 + target.size() + kTemporaryMark.size()), "0123456789abcdef");
  }
  // This form needs one to ten decimal digits right after the target's name. For "app.json",
  // "app.json.tmp-42" matches, but "app.json.tmp-" and an eleven-digit suffix do not.
  if (candidate.size() > target.size() + kTemporaryMark.size() &&
      candidate.size() <= target.size() + kTemporaryMark.size() + kEarlierMaxDigits && candidate.starts_with(target) &&
      candidate.substr(target.size(), kTemporaryMark.size()) == kTemporaryMark) {
    return allOf(candidate.substr(target.size() + kTemporaryMark.size()), "0123456789");
  }
  return false;
}

}  // namespace tarnwick::platform
