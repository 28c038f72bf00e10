#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sharelink/node.h"

// Subscriptions: an address downloaded under several client identities, the most useful
// answer kept, and its content decoded whatever its form (Clash configuration, link list,
// Base64 of either, or one Base64 link per line).
namespace tarnwick::subscribe {

// Sent as "User-Agent", in this order: servers tailor their answer to the client asking.
inline constexpr std::array<std::string_view, 5> kClientIdentities = {
    "ClashMeta/1.18.0", "clash.meta", "ClashForWindows/0.20.39", "v2rayN/6.45", "Tarnwick/0.2.11"};
// Body bytes kept per response; the rest is dropped.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(45);

struct FetchOptions {
  // Limit for each of the requests (one per client identity).
  std::chrono::milliseconds requestTimeout = kRequestTimeout;
};

// The nodes behind a subscription address (trimmed; it must begin with "http://" or
// "https://"). Errors: "subscription must be http(s) URL", downloadSub's, ParseBody's.
base::Result<std::vector<sharelink::Node>> FetchURL(std::string_view address, const FetchOptions& options = {});

// The nodes of subscription content in any of its forms. Errors: "empty subscription",
// "no supported share links found in subscription (...)".
base::Result<std::vector<sharelink::Node>> ParseBody(std::string_view body);

}  // namespace tarnwick::subscribe
