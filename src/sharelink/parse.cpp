/*
 * Routes pasted text to the scheme parsers. Parse splits the text into lines, drops blank and
 * comment lines, and hands each remaining line to parseOne. parseOne picks a parser by the first
 * matching prefix, then tries a Clash line, else fails. Parse returns every node that parsed and
 * fails only when none did, reporting the first failure.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "sharelink/clash_internal.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"
#include "sharelink/sharelink.h"

namespace tarnwick::sharelink {
namespace {

// A fixed text shown in the error for unknown schemes; it is not built from kRoutes.
constexpr std::string_view kSupportedSchemes =
    "ss/vmess/vless/trojan/hysteria(2)/tuic/anytls/wireguard/socks/http/naive/ssh";

using Parser = base::Result<Node> (*)(std::string_view);

base::Result<Node> refuseSSR(std::string_view) {
  return base::fail("ssr:// is not supported by sing-box (use ss/vmess/vless/…)");
}

// Neither engine has a Snell outbound: a node of that type would stop the whole
// configuration from starting.
base::Result<Node> refuseSnell(std::string_view) { return base::fail(std::string(kNoSnell)); }

// An https link whose user name passes the proxy-share test goes to the naive parser; every other
// https link is read as a plain HTTP proxy.
base::Result<Node> parseHTTPS(std::string_view line) {
  return looksLikeNaiveHTTPS(line) ? parseNaive(line) : parseHTTPProxy(line);
}

struct Route {
  std::string_view prefix;
  Parser parser;
};

// Checked in this order, ignoring case; the first prefix that matches decides.
constexpr std::array kRoutes = {
    Route{"ss://", parseSS},
    Route{"ssr://", refuseSSR},
    Route{"vmess://", parseVMess},
    Route{"vless://", parseVLESS},
    Route{"trojan://", parseTrojan},
    Route{"hysteria2://", parseHysteria2},
    Route{"hy2://", parseHysteria2},
    Route{"hysteria://", parseHysteria},
    Route{"hy://", parseHysteria},
    Route{"tuic://", parseTUIC},
    Route{"anytls://", parseAnyTLS},
    Route{"wireguard://", parseWireGuard},
    Route{"wg://", parseWireGuard},
    Route{"socks5h://", parseSOCKS},
    Route{"socks5://", parseSOCKS},
    Route{"socks4a://", parseSOCKS},
    Route{"socks4://", parseSOCKS},
    Route{"socks://", parseSOCKS},
    Route{"snell://", refuseSnell},
    Route{"naive+https://", parseNaive},
    Route{"naive+http://", parseNaive},
    Route{"naive+quic://", parseNaive},
    Route{"naive://", parseNaive},
    Route{"ssh://", parseSSH},
    Route{"https://", parseHTTPS},
    Route{"http://", parseHTTPProxy},
};

}  // namespace

base::Result<Node> parseOne(std::string_view line) {
  // Only outer spaces, tabs and quotes are stripped, so a link pasted in quotes still matches its
  // prefix.
  line = base::trimChars(line, " \t\"'");
  for (const Route& route : kRoutes) {
    // The match ignores case, but the parser receives the line as written, prefix included.
    if (base::startsWithIgnoreCaseAscii(line, route.prefix)) return route.parser(line);
  }
  // A Clash line is tried only when no scheme prefix matched.
  if (looksLikeClashLine(line)) return parseClashLine(line);
  return base::fail(base::format("unsupported scheme (need %s or Clash line)", kSupportedSchemes));
}

base::Result<std::vector<Node>> Parse(std::string_view text) {
  text = base::trimSpace(text);
  if (text.empty()) return base::fail("clipboard is empty");

  std::vector<std::string_view> candidates;
  // The newline count plus one is an upper bound on the number of lines, so the vector never grows
  // during the loop.
  candidates.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::string_view rest = text; !rest.empty();) {
    auto newline = rest.find('\n');
    std::string_view piece = base::trimSpace(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (piece.empty()) continue;
    // A "#" line is skipped as a comment unless it contains "://"; then it stays a candidate and
    // goes to parseOne like any other line.
    if (piece.starts_with('#') && piece.find("://") == std::string_view::npos) continue;
    candidates.push_back(piece);
  }
  if (candidates.empty()) return base::fail("no link found");

  std::vector<Node> nodes;
  nodes.reserve(candidates.size());
  std::optional<base::Error> firstFailure;
  // One bad line does not stop the batch. Only the first error is kept, and later ones are
  // dropped.
  for (std::string_view candidate : candidates) {
    auto node = parseOne(candidate);
    if (node) {
      nodes.push_back(std::move(*node));
    } else if (!firstFailure) {
      firstFailure = std::move(node.error());
    }
  }
  if (!nodes.empty()) return nodes;
  // firstFailure is set here: candidates is not empty, and each candidate yields either a node or
  // an error.
  return base::fail(std::move(*firstFailure));
}

}  // namespace tarnwick::sharelink
