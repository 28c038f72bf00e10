/*
 * Checks that ParseBody turns every supported way of writing a subscription into the same nodes in
 * the same order: plain lists, Base64 in its padded, unpadded, URL-safe, wrapped and per-line
 * forms, and Clash YAML. It also checks the error texts for empty or unusable bodies, the
 * looksRich heuristic, and how parseLines skips lines it cannot read. The two real-world tests use
 * the reference nodes that sharelink::Parse gives for the plain file. They skip themselves when
 * the TARNWICK_REALWORLD_DIR folder is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"
#include "subscribe/subscribe_internal.h"

namespace tarnwick::subscribe {
namespace {

const std::string kVless1 =
    "vless://01234567-89ab-cdef-0123-456789abcdef@one.example:443?type=ws&path=%2Fws&security=tls#one";
const std::string kVless2 = "vless://01234567-89ab-cdef-0123-456789abcdef@two.example:8443?security=tls#two";
const std::string kTrojan = "trojan://secret@three.example:443?sni=sni.example#three";
// Each link ends in "\n", so every form built from kList must give the tags one, two and three in
// that order.
const std::string kList = kVless1 + "\n" + kVless2 + "\n" + kTrojan + "\n";
// The error text is compared byte for byte, the ellipsis character included, so it must match
// ParseBody's message exactly.
const std::string kNoLinks =
    "no supported share links found in subscription (ss/vmess/vless/trojan/hysteria2/tuic/anytls/… or Clash "
    "proxies)";

// Keeps the tags in node order, so a comparison checks both which nodes came out and in what
// order.
std::vector<std::string> tags(const std::vector<sharelink::Node>& nodes) {
  std::vector<std::string> result;
  for (const auto& node : nodes) result.push_back(node.Tag);
  return result;
}

// Puts CRLF after each chunk, the last one included; "abcdefghij" with every = 4 gives
// "abcd\r\nefgh\r\nij\r\n", and empty text gives an empty string.
std::string withLineBreaks(std::string_view text, std::size_t every) {
  std::string broken;
  for (std::size_t at = 0; at < text.size(); at += every) {
    broken.append(text.substr(at, every));
    broken.append("\r\n");
  }
  return broken;
}

// Removes every trailing '=', so "YQ==" becomes "YQ".
std::string withoutPadding(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

TEST(ParseBodyTest, DecodesEveryFormOfAList) {
  const std::string base64 = base::encodeBase64(kList);
  std::string perLine = "# one link per line, each in Base64\n";
  std::string perLinePadded;
  for (const auto& link : {kVless1, kVless2, kTrojan}) {
    // The per-line body starts with a comment and has a "# note" line after each link, so comment
    // lines sit between the encoded links.
    perLine += base::encodeBase64UrlUnpadded(link) + "\n# note\n";
    // This variant uses standard padded Base64 and CRLF line ends.
    perLinePadded += base::encodeBase64(link) + "\r\n";
  }
  // Each case is a name for the trace and a body; every body must yield exactly the tags one, two
  // and three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain list", "\n\n" + kList + "\n"},
      {"plain list with comments", "# header\r\n" + kVless1 + "\r\n\r\n" + kVless2 + "\r\n" + kTrojan},
      {"Base64 with padding", base64},
      {"Base64 without padding", withoutPadding(base64)},
      {"URL-safe Base64", base::encodeBase64UrlUnpadded(kList)},
      {"Base64 over several lines", withLineBreaks(base64, 76)},
      {"byte-order mark before Base64", "\xEF\xBB\xBF" + base64},
      {"byte-order mark inside Base64", base::encodeBase64("\xEF\xBB\xBF" + kList)},
      {"Base64 per line", perLine},
      {"padded Base64 per line", perLinePadded},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto nodes = ParseBody(body);
    // ASSERT leaves the whole test on the first failing case, because the lines below dereference
    // the result.
    ASSERT_TRUE(nodes) << nodes.error().text();
    EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"one", "two", "three"}));
  }
}

TEST(ParseBodyTest, ReadsClashConfigurationsPlainOrEncoded) {
  const std::string yaml =
      "proxies:\n"
      "  - {name: a, type: ss, server: a.example, port: 1, cipher: aes-128-gcm, password: p}\n"
      "  - {name: b, type: trojan, server: b.example, port: 2, password: p}\n";
  // The same YAML three ways: as written, Base64-encoded, and after a UTF-8 byte-order mark.
  for (const auto& body : {yaml, base::encodeBase64(yaml), std::string("\xEF\xBB\xBF") + yaml}) {
    auto nodes = ParseBody(body);
    ASSERT_TRUE(nodes) << nodes.error().text();
    EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"a", "b"}));
    // The Clash type "ss" comes out as the outbound type "shadowsocks".
    EXPECT_EQ((*nodes)[0].Outbound["type"], "shadowsocks");
  }
}

TEST(ParseBodyTest, ReportsEmptyAndUselessContent) {
  // Blank or BOM-only bodies count as empty. Prose, an unsupported scheme, Base64 of plain words,
  // and a proxies list without mappings all give kNoLinks.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n ", "empty subscription"},
      {"\xEF\xBB\xBF", "empty subscription"},
      {"hello world\nnothing to see here", kNoLinks},
      {"ssr://abc", kNoLinks},
      {base::encodeBase64("just some words"), kNoLinks},
      {"proxies: [1, 2]\n", kNoLinks},
  };
  for (const auto& [body, error] : cases) {
    auto nodes = ParseBody(body);
    ASSERT_FALSE(nodes) << body;
    EXPECT_EQ(nodes.error().text(), error) << body;
  }
}

TEST(ParseBodyTest, LooksRich) {
  // These cases expect a "proxies" key to count in YAML and JSON in any letter case, three "://"
  // to count as rich and two not, and neither Base64 text nor an empty body to be rich.
  const std::pair<std::string, bool> cases[] = {
      {"PROXIES:\n  - x", true}, {"{\"Proxies\": []}", true},        {"a://b a://b a://b", true},
      {"a://b a://b", false},    {base::encodeBase64(kList), false}, {"", false},
  };
  for (const auto& [body, rich] : cases) EXPECT_EQ(looksRich(body), rich) << body;
}

TEST(ParseBodyTest, ParseLinesSkipsWhatItCannotRead) {
  std::string text;
  // Expected outcomes in order: a commented line is skipped, Base64 gives "one", prose is skipped,
  // the plain link gives "three", the "name = type, …" line gives "HK", Base64 of "garbage" is
  // skipped, the link with "x" appended gives "twox", and the last gives "two".
  for (const std::string& line :
       {std::string("#") + base::encodeBase64(kVless1), base::encodeBase64(kVless1),
        std::string("not base64 and no link"), kTrojan, std::string("HK = ss, 1.2.3.4, 8388, aes-128-gcm, pass"),
        base::encodeBase64("garbage"), base::encodeBase64(kVless2 + "x"), base::encodeBase64(kVless2)}) {
    text.append(line).append("\n");
  }
  // Padding ("=") does not stop a line from being read as Base64.
  EXPECT_EQ(tags(parseLines(text)), (std::vector<std::string>{"one", "three", "HK", "twox", "two"}));
  // Empty input gives no nodes rather than an error.
  EXPECT_TRUE(parseLines("").empty());
}

// The real-world subscription files: the same 48 links as a list, as Base64 and as
// URL-safe Base64 without padding.
TEST(ParseBodyTest, RealWorldSubscriptionsGiveTheSameNodesAsTheirLinks) {
  // TARNWICK_REALWORLD_DIR comes from the build as a preprocessor definition.
  const auto folder = std::filesystem::path(TARNWICK_REALWORLD_DIR) / "links";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real-world inputs at " << folder;
  auto plain = base::readFile(folder / "subscription-plain.txt");
  ASSERT_TRUE(plain);
  // The plain file parsed by sharelink::Parse is the reference that each encoded form must
  // reproduce.
  auto expected = sharelink::Parse(*plain);
  ASSERT_TRUE(expected) << expected.error().text();
  EXPECT_FALSE(expected->empty());
  for (const char* name : {"subscription-plain.txt", "subscription-base64.txt", "subscription-base64url-nopad.txt"}) {
    SCOPED_TRACE(name);
    auto body = base::readFile(folder / name);
    ASSERT_TRUE(body);
    auto nodes = ParseBody(*body);
    ASSERT_TRUE(nodes) << nodes.error().text();
    ASSERT_EQ(nodes->size(), expected->size());
    // The outbounds are compared index by index, so both order and content must match the
    // reference.
    for (std::size_t i = 0; i < nodes->size(); ++i) EXPECT_EQ((*nodes)[i].Outbound, (*expected)[i].Outbound);
  }
}

// Every real-world link survives when each line of the list is Base64 on its own, padded or
// URL-safe without padding.
TEST(ParseBodyTest, RealWorldLinksEncodedLineByLineKeepEveryNode) {
  const auto folder = std::filesystem::path(TARNWICK_REALWORLD_DIR) / "links";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real-world inputs at " << folder;
  auto plain = base::readFile(folder / "subscription-plain.txt");
  ASSERT_TRUE(plain);
  auto expected = sharelink::Parse(*plain);
  ASSERT_TRUE(expected) << expected.error().text();
  std::string padded;
  std::string urlSafe;
  int lines = 0;
  // Each non-blank trimmed line is encoded on its own, so every output line is one complete
  // encoded link.
  for (auto line : base::split(*plain, '\n')) {
    line = base::trimSpace(line);
    if (line.empty()) continue;
    ++lines;
    padded += base::encodeBase64(line) + "\n";
    urlSafe += base::encodeBase64UrlUnpadded(line) + "\n";
  }
  // The plain file is expected to hold exactly 48 non-blank lines.
  EXPECT_EQ(lines, 48);
  for (const auto& [name, body] : {std::pair{"padded", padded}, std::pair{"URL-safe unpadded", urlSafe}}) {
    SCOPED_TRACE(name);
    auto nodes = ParseBody(body);
    ASSERT_TRUE(nodes) << nodes.error().text();
    ASSERT_EQ(nodes->size(), expected->size());
    for (std::size_t i = 0; i < nodes->size(); ++i) EXPECT_EQ((*nodes)[i].Outbound, (*expected)[i].Outbound);
  }
}

}  // namespace
}  // namespace tarnwick::subscribe
