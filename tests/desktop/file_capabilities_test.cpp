/*
 * Tests how the file-capability record that Linux keeps for an executable is read, and the command
 * that grants capabilities to one. record builds such records in the kernel's byte layout, so
 * parseAttribute can be checked for each revision, for its effective and inheritable bits, and for
 * refusing records of the wrong shape. grantsTun decides whether all three network capabilities in
 * kTun are raised. grantCommand builds the argument vector that runs setcap through pkexec.
 */
#include "desktop/file_capabilities.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::desktop::capabilities {
namespace {

// The kernel's record, built the way it stores it: little-endian words.
std::string record(std::uint32_t magic, std::uint64_t permitted, std::uint64_t inheritable, int words, bool rootId) {
  // Layout: the magic word, then a permitted word and an inheritable word for each data word, low
  // bits first, then an optional zero root id. For example, words = 2 with a root id gives 4 + 16
  // + 4 = 24 bytes.
  std::string bytes;
  auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(magic);
  for (int word = 0; word < words; ++word) {
    // Shifting by 32 × word picks the low half for word 0 and the high half for word 1; the cast
    // drops the rest.
    put(static_cast<std::uint32_t>(permitted >> (32 * word)));
    put(static_cast<std::uint32_t>(inheritable >> (32 * word)));
  }
  if (rootId) put(0);
  return bytes;
}

constexpr std::uint64_t bit(int capability) { return std::uint64_t{1} << capability; }
// The three capabilities that grantsTun requires together.
constexpr std::uint64_t kTun = bit(kNetAdmin) | bit(kNetBindService) | bit(kNetRaw);

TEST(FileCapabilitiesTest, EachRevisionOfTheRecordIsRead) {
  auto v2 = parseAttribute(record(0x02000001, kTun | bit(40), 0, 2, false));
  ASSERT_TRUE(v2.has_value());
  EXPECT_TRUE(v2->effective);
  EXPECT_TRUE(v2->has(40)) << "capabilities above 31 live in the second word";
  EXPECT_TRUE(grantsTun(*v2));

  // The record written with a root id also reads back its inheritable set.
  auto v3 = parseAttribute(record(0x03000001, kTun, bit(1), 2, true));
  ASSERT_TRUE(v3.has_value());
  EXPECT_TRUE(grantsTun(*v3));
  EXPECT_EQ(v3->inheritable, bit(1));

  // This one-word record reads back as not effective.
  auto v1 = parseAttribute(record(0x01000000, kTun, 0, 1, false));
  ASSERT_TRUE(v1.has_value());
  EXPECT_FALSE(v1->effective);
}

TEST(FileCapabilitiesTest, TunNeedsAllThreeRaisedAtOnce) {
  EXPECT_FALSE(grantsTun(*parseAttribute(record(0x02000000, kTun, 0, 2, false)))) << "permitted but not effective";
  EXPECT_FALSE(grantsTun(*parseAttribute(record(0x02000001, bit(kNetAdmin) | bit(kNetRaw), 0, 2, false))));
  EXPECT_FALSE(grantsTun(*parseAttribute(record(0x02000001, 0, kTun, 2, false)))) << "inheritable only";
}

TEST(FileCapabilitiesTest, RecordsOfTheWrongSizeOrRevisionAreRefused) {
  EXPECT_FALSE(parseAttribute("").has_value());
  // Each record gives a known revision the wrong shape: a root id where v2 has none, none where v3
  // needs one, an unknown revision, and a one-word revision given two words. The empty string
  // above is refused as well.
  EXPECT_FALSE(parseAttribute(record(0x02000001, kTun, 0, 2, true)).has_value());
  EXPECT_FALSE(parseAttribute(record(0x03000001, kTun, 0, 2, false)).has_value());
  EXPECT_FALSE(parseAttribute(record(0x04000001, kTun, 0, 2, false)).has_value());
  EXPECT_FALSE(parseAttribute(record(0x01000001, kTun, 0, 2, false)).has_value());
}

TEST(FileCapabilitiesTest, TheGrantIsOneArgumentVectorWithAbsolutePaths) {
  auto command = grantCommand("/usr/bin/pkexec", "/usr/sbin/setcap", "/home/ann/my engines/sing-box; rm -rf ~");
  // Each path stays a single argument, spaces and shell characters included, and setcap's
  // capability text is fixed to the three kTun names with +ep.
  EXPECT_EQ(command, (std::vector<std::string>{"/usr/bin/pkexec", "/usr/sbin/setcap",
                                               "cap_net_admin,cap_net_bind_service,cap_net_raw+ep",
                                               "/home/ann/my engines/sing-box; rm -rf ~"}));
}

}  // namespace
}  // namespace tarnwick::desktop::capabilities
