#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sharelink/node.h"

// Share links (ss, vmess, vless, trojan, hysteria, hysteria2, tuic, anytls, wireguard,
// socks, http, naive, ssh) and one-line Clash proxy definitions turned into engine
// outbounds. Snell links are recognised and refused: no engine has that type.
namespace tarnwick::sharelink {

// Every usable link of a block of text, one per line, in input order. Blank lines and
// comment lines ("#" without "://") are skipped; lines that fail are dropped as long as one
// line succeeds, otherwise the first failure is the error. Blank text is "clipboard is
// empty", text without a candidate line "no link found".
base::Result<std::vector<Node>> Parse(std::string_view text);

// The clipboard's text, trimmed of white space; may be empty.
base::Result<std::string> ReadClipboard();

}  // namespace tarnwick::sharelink
