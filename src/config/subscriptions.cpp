/*
 * Keeps the user's subscription list in a JSON file. parseSubscriptions and serializeSubscriptions
 * convert between text and Subscription values, loadFrom and saveTo read and replace the file, and
 * the public operations are built on them. Each editing call resolves the path with subPath, takes
 * the edit lock through lockForEdit, loads the current list, changes it in memory and saves the
 * whole list while still holding that lock, so one read-modify-write never interleaves with
 * another. LoadSubscriptions reads under lockFile instead, and GetSubscription reads through it.
 * Entries are found by comparing the stored URL with the trimmed argument.
 */
#include "config/subscriptions.h"
#include "config/subscriptions_internal.h"

#include <algorithm>
#include <unordered_set>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "config/file_lock.h"
#include "paths/paths.h"
#include "platform/file_system.h"

namespace tarnwick::config {
namespace {

base::Error notFound() { return base::Error("subscription not found"); }

// Reads the list; the caller holds the file's lock.
base::Result<std::vector<Subscription>> loadFrom(const std::filesystem::path& path) {
  auto text = base::readFile(path);
  if (!text) {
    // A missing file reads as an empty list, so the first add starts from nothing. Any other read
    // error fails, so an unreadable file is never overwritten.
    if (text.error().is(std::errc::no_such_file_or_directory)) return std::vector<Subscription>{};
    return base::fail(text.error());
  }
  return parseSubscriptions(*text);
}

// Writes the list; the caller holds the file's lock.
base::Status saveTo(const std::filesystem::path& path, const std::vector<Subscription>& items) {
  if (path.has_parent_path()) {
    if (auto created = platform::createDirectories(path.parent_path(), base::kFolderMode); !created) return created;
  }
  // The whole list is rewritten on every save; nothing is appended in place.
  return platform::replaceFile(path, serializeSubscriptions(items), base::kFileMode);
}

// Takes the file's edit lock, making its folder first so that even the first save is
// made under the lock other processes share.
base::Result<FileEditLock> lockForEdit(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto created = platform::createDirectories(path.parent_path(), base::kFolderMode); !created) {
      return base::fail(created.error());
    }
  }
  return lockFileForEdit(path);
}

std::string trimmed(std::string_view text) { return std::string(base::trimSpace(text)); }

base::Result<std::vector<std::string>> parseTags(const base::OrderedJson& value) {
  std::vector<std::string> tags;
  // A null "node_tags" is an empty list. One non-string element fails the whole file, not just its
  // item.
  if (value.is_null()) return tags;
  if (!value.is_array()) return base::fail("subscriptions: \"node_tags\" must be a list");
  for (const auto& tag : value) {
    if (!tag.is_string()) return base::fail("subscriptions: \"node_tags\" must hold strings");
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

base::Result<Subscription> parseItem(const base::OrderedJson& item) {
  if (!item.is_object()) return base::fail("subscriptions: each item must be an object");
  Subscription subscription;
  for (auto it = item.begin(); it != item.end(); ++it) {
    const auto& value = it.value();
    if (it.key() == "node_tags") {
      auto tags = parseTags(value);
      if (!tags) return base::fail(tags.error());
      subscription.NodeTags = std::move(*tags);
      continue;
    }
    // Points at the member this key fills, or is null for any other key, which is then skipped. A
    // null name or url leaves the field empty.
    std::string* field = it.key() == "name" ? &subscription.Name : it.key() == "url" ? &subscription.URL : nullptr;
    if (field == nullptr || value.is_null()) continue;
    if (!value.is_string()) return base::fail("subscriptions: \"" + it.key() + "\" must be a string");
    *field = value.get<std::string>();
  }
  return subscription;
}

}  // namespace

base::Result<std::filesystem::path> subPath() {
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  return *home / kSubscriptionsFileName;
}

std::string subscriptionName(std::string_view url) {
  auto parsed = base::parseUrl(base::trimSpace(url));
  // A URL that does not parse, or has no host, gets the fixed name "subscription".
  if (!parsed || parsed->host.empty()) return "subscription";
  std::string name = parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  if (parsed->hasExplicitPort()) name += ":" + parsed->port;
  return name;
}

std::string serializeSubscriptions(const std::vector<Subscription>& items) {
  // Starts as null, and the first push_back turns it into an array. An empty input therefore
  // writes "items": null, which parseSubscriptions reads back as an empty list.
  base::OrderedJson list = nullptr;
  for (const auto& item : items) {
    base::OrderedJson entry = base::OrderedJson::object();
    entry["name"] = item.Name;
    entry["url"] = item.URL;
    // Empty tag lists are left out; parseItem leaves NodeTags empty when the key is absent, so a
    // save and load give back equal entries.
    if (!item.NodeTags.empty()) entry["node_tags"] = item.NodeTags;
    list.push_back(std::move(entry));
  }
  base::OrderedJson file = base::OrderedJson::object();
  file["items"] = std::move(list);
  return base::writeDocument(file);
}

base::Result<std::vector<Subscription>> parseSubscriptions(std::string_view text) {
  auto document = base::parseOrderedJson(text);
  if (!document) return base::fail(document.error());
  std::vector<Subscription> items;
  if (document->is_null()) return items;
  if (!document->is_object()) return base::fail("subscriptions: the top level must be an object");
  auto list = document->find("items");
  if (list == document->end() || list->is_null()) return items;
  if (!list->is_array()) return base::fail("subscriptions: \"items\" must be a list");
  items.reserve(list->size());
  for (const auto& item : *list) {
    auto parsed = parseItem(item);
    // One bad item fails the whole parse, so an editor never saves a partial list over the file.
    if (!parsed) return base::fail(parsed.error());
    items.push_back(std::move(*parsed));
  }
  return items;
}

base::Result<std::vector<Subscription>> LoadSubscriptions() {
  auto path = subPath();
  if (!path) return base::fail(path.error());
  // Uses lockFile rather than lockForEdit, so a plain read never creates the data folder.
  auto lock = lockFile(*path);
  return loadFrom(*path);
}

base::Status SaveSubscriptions(const std::vector<Subscription>& items) {
  auto path = subPath();
  if (!path) return base::fail(path.error());
  auto lock = lockForEdit(*path);
  if (!lock) return base::fail(lock.error());
  return saveTo(*path, items);
}

base::Result<Subscription> AddSubscription(std::string_view url) {
  auto path = subPath();
  if (!path) return base::fail(path.error());
  std::string address = trimmed(url);
  std::string name = subscriptionName(address);

  auto lock = lockForEdit(*path);
  if (!lock) return base::fail(lock.error());
  auto items = loadFrom(*path);
  if (!items) return base::fail(items.error());
  // Only a stored URL equal to the trimmed argument matches; the stored side is not trimmed.
  auto existing = std::find_if(items->begin(), items->end(), [&](const auto& item) { return item.URL == address; });
  if (existing != items->end()) {
    // Only a differing name costs a write. Its failure is ignored, and the entry comes back with
    // the new name anyway.
    if (existing->Name != name) {
      existing->Name = name;
      // The entry is saved already; a name that could not be refreshed is no loss.
      (void)saveTo(*path, *items);
    }
    return *existing;
  }
  // A new entry goes at the end with no tags; SetSubscriptionNodeTags records them later.
  Subscription added{name, address, {}};
  items->push_back(added);
  if (auto saved = saveTo(*path, *items); !saved) return base::fail(saved.error());
  return added;
}

base::Status SetSubscriptionNodeTags(std::string_view url, const std::vector<std::string>& tags) {
  auto path = subPath();
  if (!path) return base::fail(path.error());
  std::string address = trimmed(url);

  auto lock = lockForEdit(*path);
  if (!lock) return base::fail(lock.error());
  auto items = loadFrom(*path);
  if (!items) return base::fail(items.error());
  auto entry = std::find_if(items->begin(), items->end(), [&](const auto& item) { return item.URL == address; });
  if (entry == items->end()) return base::fail(notFound());

  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  // Trimming comes first, then blanks are dropped and only the first of each repeat is kept: {"
  // a", "", "a ", "b"} gives {"a", "b"}.
  for (const auto& tag : tags) {
    std::string clean = trimmed(tag);
    if (!clean.empty() && seen.insert(clean).second) kept.push_back(std::move(clean));
  }
  // An unchanged tag list skips the write.
  if (entry->NodeTags == kept) return {};
  entry->NodeTags = std::move(kept);
  return saveTo(*path, *items);
}

base::Result<Subscription> RemoveSubscription(std::string_view url) {
  auto path = subPath();
  if (!path) return base::fail(path.error());
  std::string address = trimmed(url);

  auto lock = lockForEdit(*path);
  if (!lock) return base::fail(lock.error());
  auto items = loadFrom(*path);
  if (!items) return base::fail(items.error());
  std::vector<Subscription> others;
  std::optional<Subscription> removed;
  // Every entry with this URL is taken out. With duplicates, `removed` ends up holding the last
  // one.
  for (auto& item : *items) {
    if (item.URL == address) {
      removed = std::move(item);
    } else {
      others.push_back(std::move(item));
    }
  }
  if (!removed) return base::fail(notFound());
  // The remaining entries keep their original order.
  if (auto saved = saveTo(*path, others); !saved) return base::fail(saved.error());
  return std::move(*removed);
}

std::optional<Subscription> GetSubscription(std::string_view url) {
  // Any load error is treated the same as an unknown URL.
  auto items = LoadSubscriptions();
  if (!items) return std::nullopt;
  std::string address = trimmed(url);
  for (const auto& item : *items) {
    if (item.URL == address) return item;
  }
  return std::nullopt;
}

}  // namespace tarnwick::config
