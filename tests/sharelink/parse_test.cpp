#include <gtest/gtest.h>

#include "sharelink/parsers.h"
#include "sharelink/sharelink.h"

namespace tarnwick::sharelink {
namespace {

constexpr std::string_view kVLESS = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443#one";
constexpr std::string_view kTrojan = "trojan://secret@example.com:443#two";
constexpr std::string_view kUnsupported =
    "unsupported scheme (need ss/vmess/vless/trojan/hysteria(2)/tuic/anytls/wireguard/socks/http/naive/ssh "
    "or Clash line)";
constexpr std::string_view kSSR = "ssr:// is not supported by sing-box (use ss/vmess/vless/…)";

std::vector<std::string> tags(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.Tag);
  return out;
}

TEST(Parse, BlankAndCommentOnlyText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "clipboard is empty"},
      {" \t\n \r\n\t", "clipboard is empty"},
      {"# just a note", "no link found"},
      {"# one\n\n  # two  \r\n", "no link found"},
  };
  for (const auto& [text, error] : cases) {
    auto nodes = Parse(text);
    ASSERT_FALSE(nodes) << text;
    EXPECT_EQ(nodes.error().text(), error);
  }
}

TEST(Parse, BadLinesAreDroppedWhenOneSucceeds) {
  std::string text = std::string(kVLESS) + "\r\nssr://abc\r\n# comment\n\n  " + std::string(kTrojan) + "  \n";
  auto nodes = Parse(text);
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"one", "two"}));
}

// Nodes the engine would refuse are left out of a batch; the others are kept.
TEST(Parse, NodesTheEngineLacksAreDroppedFromABatch) {
  std::string text = "snell://psk@example.com:6160\n" + std::string(kVLESS) +
                     "\nss://bf-cfb:pw@example.com:8388\nN = snell, n.example, 443, psk=k\n" + std::string(kTrojan);
  auto nodes = Parse(text);
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(tags(*nodes), (std::vector<std::string>{"one", "two"}));

  auto only = Parse("snell://psk@example.com:6160\nss://bf-cfb:pw@example.com:8388");
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().text(), "snell: sing-box has no snell outbound");
}

TEST(Parse, AllLinesFailingGivesTheFirstError) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ssr://abc", kSSR},
      {"ssr://abc\nvless://x@y:1", kSSR},
      {"vless://x@y:1\nssr://abc", "vless: invalid uuid \"x\""},
      {"ftp://example.com", kUnsupported},
      {"#ss://commented@host:1", kUnsupported},  // a "#" line holding "://" is not a comment
  };
  for (const auto& [text, error] : cases) {
    auto nodes = Parse(text);
    ASSERT_FALSE(nodes) << text;
    EXPECT_EQ(nodes.error().text(), error);
  }
}

TEST(ParseOne, QuotesAndCapitalSchemes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"" + std::string(kVLESS) + "\"", "vless"},
      {" '\t" + std::string(kVLESS) + "'\" ", "vless"},
      {"VMESS://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443", "vmess"},
      {"HY2://pw@example.com:443", "hysteria2"},
      {"hy://example.com:443", "hysteria"},
      {"Wg://k@example.com:1?publickey=p", "wireguard"},
      {"HTTPS://user:pass@example.com:443", "naive"},
      {"HTTPS://example.com:443", "http"},
      {"naive+https://u@example.com", "naive"},
  };
  for (const auto& [line, type] : cases) {
    auto node = parseOne(line);
    ASSERT_TRUE(node) << line << ": " << node.error().text();
    EXPECT_EQ(node->Outbound["type"], type) << line;
  }
}

TEST(ParseOne, HTTPSAddressesThatAreSubscriptions) {
  for (const std::string& line : std::vector<std::string>{
           "https://user:pass@example.com:443/sub", "https://example.com:443/?" + std::string(65, 'q'),
           "https://user:pass@example.com:443/?" + std::string(65, 'q')}) {
    auto node = parseOne(line);
    ASSERT_FALSE(node) << line;
    EXPECT_EQ(node.error().text(), "not a proxy share link (http/https subscription URLs use “导入订阅”)");
  }
}

TEST(ParseOne, UnknownSchemesAndPlainText) {
  for (std::string_view line : {"trojan-go://pw@example.com:443", "hello world", "vmess:/x", "ss:/"}) {
    auto node = parseOne(line);
    ASSERT_FALSE(node) << line;
    EXPECT_EQ(node.error().text(), kUnsupported) << line;
  }
}

}  // namespace
}  // namespace tarnwick::sharelink
