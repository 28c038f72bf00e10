#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sharelink/node.h"
#include "subscribe/subscribe.h"

// The steps behind FetchURL and ParseBody, declared for the tests.
namespace tarnwick::subscribe {

// Asks for `address` under each client identity until one answers with a rich body of at
// least three nodes; otherwise the body with the most nodes (ties to the earliest) or,
// without any usable body, the last failure: "download: %w", "http %d", a read error or
// "empty subscription". A malformed address fails at once.
base::Result<std::string> downloadSub(std::string_view address, const FetchOptions& options = {});

// A full configuration or a list of more than two links, worth stopping the search for.
bool looksRich(std::string_view body);

// The nodes of each line: a line holding no "://" is tried as Base64 of links first (padded
// or not); "#" lines and failing lines are skipped.
std::vector<sharelink::Node> parseLines(std::string_view text);

}  // namespace tarnwick::subscribe
