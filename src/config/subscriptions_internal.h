#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/subscriptions.h"

// The subscription list's file and its format.
namespace tarnwick::config {

// The file's path in the data folder, or the error of HomeDir.
base::Result<std::filesystem::path> subPath();

// The file's content: {"items": [...]} with the keys in the order name, url, node_tags,
// "items" null for an empty list and "node_tags" left out when empty.
std::string serializeSubscriptions(const std::vector<Subscription>& items);
base::Result<std::vector<Subscription>> parseSubscriptions(std::string_view text);

// The display name for a subscription URL.
std::string subscriptionName(std::string_view url);

}  // namespace tarnwick::config
