#pragma once

#include <string_view>

#include "base/error.h"
#include "sharelink/node.h"

// One parser per share-link scheme. Each takes one trimmed line and gives one node, or an
// error whose text names the scheme.
namespace tarnwick::sharelink {

// Picks the parser by the line's scheme (ignoring case); lines without a known scheme go to
// the Clash line parser when they look like one.
base::Result<Node> parseOne(std::string_view line);

base::Result<Node> parseSS(std::string_view line);
base::Result<Node> parseVMess(std::string_view line);
// The v2rayN form: `json` is the decoded Base64 body, `fragment` the undecoded text after "#".
base::Result<Node> parseVMessJSON(std::string_view json, std::string_view fragment);
base::Result<Node> parseVLESS(std::string_view line);
base::Result<Node> parseTrojan(std::string_view line);
base::Result<Node> parseHysteria(std::string_view line);
base::Result<Node> parseHysteria2(std::string_view line);
base::Result<Node> parseTUIC(std::string_view line);

base::Result<Node> parseAnyTLS(std::string_view line);
base::Result<Node> parseWireGuard(std::string_view line);
base::Result<Node> parseSOCKS(std::string_view line);
base::Result<Node> parseHTTPProxy(std::string_view line);
base::Result<Node> parseNaive(std::string_view line);
base::Result<Node> parseSSH(std::string_view line);

}  // namespace tarnwick::sharelink
