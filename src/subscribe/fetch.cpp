/*
 * Downloads a subscription address once per client identity and keeps the body whose content
 * parses into the most nodes, stopping early when that body also looks rich. FetchURL then parses
 * the kept body a second time. What counts as the best answer depends on how ParseBody and
 * looksRich read each body. A failed or empty response only records lastError, which is reported
 * only when no body was kept at all.
 */
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "platform/http_client.h"
#include "subscribe/subscribe.h"
#include "subscribe/subscribe_internal.h"

namespace tarnwick::subscribe {
namespace {

constexpr std::size_t kRichNodeCount = 3;

bool isSubscriptionAddress(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace

base::Result<std::string> downloadSub(std::string_view address, const FetchOptions& options) {
  if (auto usable = platform::checkHttpUrl(address); !usable) return base::fail(usable.error());

  std::optional<std::string> best;
  std::size_t bestCount = 0;
  std::optional<base::Error> lastError;
  for (std::string_view identity : kClientIdentities) {
    platform::HttpRequest request{
        .method = "GET",
        .url = std::string(address),
        .headers = {{"User-Agent", std::string(identity)}, {"Accept", "*/*"}},
        .timeout = options.requestTimeout,
        // Only the proxy environment variables count, never the system setting, which may
        // point at the engine this subscription is meant to feed.
        .proxy = platform::HttpProxy::fromEnvironment(),
        .maxBodyBytes = kMaxBodyBytes,
    };
    auto response = platform::sendHttpRequest(request);
    if (!response) {
      const base::Error& error = response.error();
      // An invalid request would fail the same way under every identity, so it ends the search at
      // once instead of trying the others.
      if (error.code() == platform::make_error_code(platform::HttpErrc::invalidRequest)) return base::fail(error);
      bool readFailed = error.code() == platform::make_error_code(platform::HttpErrc::body);
      // Body read errors are kept as they are; other transport errors get the "download:" prefix.
      lastError = readFailed ? error : base::errorf("download: %w", error);
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      lastError = base::Error(base::format("http %d", response->status));
      continue;
    }
    if (base::trimSpace(response->body).empty()) {
      lastError = base::Error("empty subscription");
      continue;
    }
    auto nodes = ParseBody(response->body);
    // A body that does not parse, or gives no more nodes than the best so far, is kept only while
    // nothing is kept yet. A later body with more nodes then replaces it, and ties go to the
    // earliest identity.
    if (!nodes || nodes->size() <= bestCount) {
      if (!best) best = std::move(response->body);
      continue;
    }
    bestCount = nodes->size();
    best = std::move(response->body);
    // Example: three nodes decoded from a Base64 body, which holds no "://", keep the loop going.
    // Three nodes from a body containing "proxies:" end it.
    if (bestCount >= kRichNodeCount && looksRich(*best)) return std::move(*best);
  }
  if (best) return std::move(*best);
  if (lastError) return base::fail(*lastError);
  return base::fail("empty subscription");
}

base::Result<std::vector<sharelink::Node>> FetchURL(std::string_view address, const FetchOptions& options) {
  address = base::trimSpace(address);
  if (!isSubscriptionAddress(address)) return base::fail("subscription must be http(s) URL");
  auto body = downloadSub(address, options);
  if (!body) return base::fail(body.error());
  return ParseBody(*body);
}

}  // namespace tarnwick::subscribe
