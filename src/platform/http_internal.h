#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_client.h"

// Shared by the two implementations of http_client.h; not for other packages.
namespace tarnwick::platform::http_internal {

// The address as it goes on the wire: without its fragment, with spaces, control and
// non-ASCII bytes percent-escaped.
std::string wireUrl(std::string_view url);

// The address, method, header and proxy checks both implementations make before sending.
base::Status validateRequest(const HttpRequest& request);

base::Error invalidRequest(std::string text);
base::Error transferError(std::string text);
// "read body: <text>".
base::Error bodyError(std::string text);
// "transfer stalled: less than N bytes per second for N s".
base::Error stalledError(const HttpStallLimit& limit);

}  // namespace tarnwick::platform::http_internal
