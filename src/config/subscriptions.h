#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The subscription addresses the user has imported, kept in "subscriptions.json" in the data
// folder with the tags of the nodes each one last added, so that a refresh or a delete
// removes exactly those nodes. Entries are matched by their trimmed URL. Every operation
// reads the file afresh and holds the file's lock (file_lock.h) from its read to its write,
// so overlapping calls from the tray loop and a background refresh all land.
namespace tarnwick::config {

struct Subscription {
  // The URL's host (with its port, if any), or "subscription".
  std::string Name;
  std::string URL;
  std::vector<std::string> NodeTags;

  friend bool operator==(const Subscription&, const Subscription&) = default;
};

inline constexpr std::string_view kSubscriptionsFileName = "subscriptions.json";

// The saved list; a missing file is an empty list. A file that cannot be read or parsed
// gives its error.
base::Result<std::vector<Subscription>> LoadSubscriptions();
base::Status SaveSubscriptions(const std::vector<Subscription>& items);

// Saves `url` (trimmed) or, when it is saved already, refreshes its name and keeps its node
// tags; gives the entry. Fails, and writes nothing, when the file exists but cannot be read
// or parsed, so an unreadable list is never replaced by one holding only the new entry.
base::Result<Subscription> AddSubscription(std::string_view url);

// Records the node tags of a saved subscription: trimmed, blanks and repeats left out, in
// order. "subscription not found" when the URL is not saved.
base::Status SetSubscriptionNodeTags(std::string_view url, const std::vector<std::string>& tags);

// Removes every entry with this URL and gives the last of them; "subscription not found"
// when there is none, and then nothing is written.
base::Result<Subscription> RemoveSubscription(std::string_view url);

// A copy of the first entry with this URL; nothing when there is none or the list cannot be
// read.
std::optional<Subscription> GetSubscription(std::string_view url);

}  // namespace tarnwick::config
