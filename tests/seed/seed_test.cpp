/*
 * Checks the embedded seed files: how many there are, the default config's line endings, line
 * count and key values, and the leading bytes of the icon, PNG and rule-set entries. Get looks up
 * one entry by its constant, and Files lists every entry with its name and bytes.
 */
#include "seed/seed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "base/json.h"

namespace tarnwick::seed {
namespace {

// Reads a little-endian 16-bit value at offset at. The caller must keep at + 1 inside bytes.
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(SeedTest, HoldsElevenNonEmptyFiles) {
  ASSERT_EQ(Files().size(), 11u);
  for (const auto& file : Files()) EXPECT_FALSE(file.bytes.empty()) << file.name;
}

TEST(SeedTest, DefaultConfigIsCrlfJsonWithTheLocalProxy) {
  std::string_view config = Get(kConfigJson);
  std::size_t lines = 0;
  // The loop stops one byte short of the end, so config[i + 1] is always valid. A CRLF pair
  // advances i past its line feed, so any line feed met at the top of the loop is a bare one. The
  // final bytes are covered by the ends_with check below.
  for (std::size_t i = 0; i + 1 < config.size(); ++i) {
    if (config[i] == '\n') ADD_FAILURE() << "bare line feed at byte " << i;
    if (config[i] == '\r' && config[i + 1] == '\n') ++lines, ++i;
  }
  EXPECT_EQ(lines, 107u);
  EXPECT_TRUE(config.ends_with("}\r\n"));

  auto document = base::parseDocument(config);
  ASSERT_TRUE(document) << document.error().text();
  const auto& inbound = (*document)["inbounds"][0];
  EXPECT_EQ(inbound["listen"], "127.0.0.1");
  EXPECT_EQ(inbound["listen_port"], 7890);
  EXPECT_EQ((*document)["outbounds"][0]["tag"], "proxy");
  EXPECT_EQ((*document)["route"]["final"], "proxy");
  EXPECT_EQ((*document)["services"][0]["listen_port"], 9091);
  EXPECT_EQ((*document)["route"]["rule_set"][0]["path"], "rule-set/geosite-cn.srs");
}

TEST(SeedTest, IconsHoldThreeSizes) {
  for (auto name : {kIconIco, kIconOffIco, kIconTunIco, kLogoIco}) {
    std::string_view icon = Get(name);
    ASSERT_GE(icon.size(), 6u) << name;
    // An ICO file starts with a reserved zero, a type of 1 and an image count at offset 4. Each
    // 16-byte directory entry from offset 6 begins with its width byte, and those widths are
    // collected into sizes.
    EXPECT_EQ(le16(icon, 0), 0) << name;
    EXPECT_EQ(le16(icon, 2), 1) << name << " is not an icon file";
    std::set<int> sizes;
    for (int i = 0; i < le16(icon, 4); ++i) sizes.insert(static_cast<unsigned char>(icon[6 + 16 * i]));
    EXPECT_TRUE(sizes.contains(16) && sizes.contains(32) && sizes.contains(48)) << name;
  }
}

TEST(SeedTest, ImagesAndRuleSetsHaveTheirFormats) {
  for (auto name : {kIconPng, kLogoPng, kIconOffPng, kIconTunPng}) {
    EXPECT_TRUE(Get(name).starts_with("\x89PNG\r\n\x1a\n")) << name;
  }
  EXPECT_EQ(Get(kIconOffPng), Get(kIconTunPng));
  // Both rule sets must start with the same four-byte prefix that the local rule-set test writes.
  for (auto name : {kGeositeRuleSet, kGeoipRuleSet}) EXPECT_TRUE(Get(name).starts_with("SRS\x01")) << name;
}

}  // namespace
}  // namespace tarnwick::seed
