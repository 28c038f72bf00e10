/*
 * Parses IP addresses into sixteen bytes and prints them back. parse first tries strict dotted
 * IPv4 and stores the result in IPv4-mapped form through fromIpv4. Otherwise, when the text holds
 * a colon, parse drops any zone suffix and hands the rest to parseIpv6, which collects up to eight
 * hex groups, notes where "::" stands, and fills the gap with zero groups. toString reverses this:
 * isIpv4 detects the mapped prefix for dotted output; any other address is printed as lower-case
 * groups with the longest zero run shortened to "::".
 */
#include "platform/network_interfaces.h"

#include <charconv>

namespace tarnwick::platform {
namespace {

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // One to three digits without a leading zero, as the systems' own parsers demand.
    if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
    unsigned value = 0;
    // At most three checked digits make a value no larger than 999, so this conversion cannot
    // fail; the range is checked on the next line.
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return octets;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// gap holds how many groups came before "::". For example, "fe80::1" collects groups {0xfe80, 1}
// with gap 1 and count 2, and the expansion below puts 0xfe80 in slot 0 and 1 in slot 7.
std::optional<IpAddress> parseIpv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // index where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  std::optional<std::array<std::uint8_t, 4>> tailIpv4;
  while (!text.empty()) {
    // A ninth group has no room, so it is refused even when "::" is present.
    if (count >= 8) return std::nullopt;
    auto next = text.find(':');
    std::string_view piece = text.substr(0, next);
    if (piece.find('.') != std::string_view::npos) {
      // An embedded IPv4 address may only end the text and takes two groups.
      if (next != std::string_view::npos || count > 6) return std::nullopt;
      tailIpv4 = parseIpv4(piece);
      if (!tailIpv4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(((*tailIpv4)[0] << 8) | (*tailIpv4)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*tailIpv4)[2] << 8) | (*tailIpv4)[3]);
      text = {};
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      int digit = hexValue(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (next == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(next + 1);
    if (text.starts_with(":")) {
      // A second "::" would leave the length of each gap undecided, so it is refused.
      if (gap >= 0) return std::nullopt;
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  std::array<std::uint16_t, 8> full{};
  if (gap >= 0) {
    // "::" must stand for at least one zero group, so eight explicit groups plus a gap are
    // refused.
    if (count >= 8) return std::nullopt;
    int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[static_cast<std::size_t>(i)] = groups[static_cast<std::size_t>(i)];
    for (int i = 0; i < tail; ++i) {
      // Groups after the gap go to the end. For example, with tail 1 the single group lands in
      // full[7] and slots gap..6 stay zero.
      full[static_cast<std::size_t>(8 - tail + i)] = groups[static_cast<std::size_t>(gap + i)];
    }
  } else {
    if (count != 8) return std::nullopt;
    full = groups;
  }
  IpAddress address;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each group is stored high byte first, in network order.
    address.bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return address;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4 = parseIpv4(text)) {
    std::uint8_t octets[4] = {(*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]};
    return fromIpv4(octets);
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  // "fe80::1%eth0" is parsed as "fe80::1"; a "%" with nothing after it is refused.
  if (auto zone = text.find('%'); zone != std::string_view::npos) {
    if (zone + 1 == text.size()) return std::nullopt;
    text = text.substr(0, zone);
  }
  return parseIpv6(text);
}

IpAddress IpAddress::fromIpv4(const std::uint8_t (&octets)[4]) {
  IpAddress address;
  address.bytes[10] = 0xFF;
  address.bytes[11] = 0xFF;
  for (std::size_t i = 0; i < 4; ++i) address.bytes[12 + i] = octets[i];
  return address;
}

// Only the mapped form counts; "::1" and "::a.b.c.d" are printed as IPv6.
bool IpAddress::isIpv4() const {
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

std::string IpAddress::toString() const {
  if (isIpv4()) {
    return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) + "." +
           std::to_string(bytes[15]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // The longest run of two or more zero groups is written as "::".
  int bestStart = -1, bestLength = 0;
  // Only a strictly longer run replaces the best one, so of two equal runs the first is
  // compressed. For example, {1,0,0,2,0,0,0,3} compresses the three-group run and prints
  // "1:0:0:2::3".
  for (int i = 0; i < 8;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[static_cast<std::size_t>(i)] == 0) ++i;
    if (i - start > bestLength && i - start >= 2) {
      bestStart = start;
      bestLength = i - start;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // Together with the loop's own increment, this skips the whole zero run.
      i += bestLength - 1;
      continue;
    }
    // No separator follows "::", which keeps the output from getting a triple colon.
    if (!out.empty() && out.back() != ':') out += ':';
    unsigned value = groups[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (value >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero group prints as
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
  }
  return out;
}

}  // namespace tarnwick::platform
