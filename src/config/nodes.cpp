#include "config/nodes.h"
#include "config/groups_internal.h"
#include "config/nodes_internal.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "base/text.h"
#include "config/config_files.h"
#include "config/document_access.h"
#include "config/file_lock.h"
#include "config/groups.h"

namespace tarnwick::config {
namespace {

constexpr std::size_t kLastNumberedSuffix = 999;
// About what an imported outbound takes in the written file.
constexpr std::size_t kBytesPerOutbound = 512;

std::string tagBase(std::string_view proposed) {
  std::string_view trimmed = base::trimSpace(proposed);
  return trimmed.empty() ? std::string("node") : std::string(trimmed);
}

std::string numbered(const std::string& base, std::size_t number) { return base + "-" + std::to_string(number); }

// Hands out free tags for a batch. Tags are only ever added while a batch runs, so a
// numbered form found taken stays taken; remembering where each base's search stopped
// gives the same tags as uniqueTag without retrying the taken numbers for every node.
class TagAllocator {
 public:
  explicit TagAllocator(std::unordered_set<std::string>& used) : used_(used) {}

  std::string allocate(std::string_view proposed) {
    std::string base = tagBase(proposed);
    if (used_.insert(base).second) return base;
    std::size_t& number = next_[base];
    if (number < 2) number = 2;
    for (; number <= kLastNumberedSuffix; ++number) {
      std::string candidate = numbered(base, number);
      if (used_.insert(candidate).second) return candidate;
    }
    number = std::max(number, used_.size() + 1);
    for (;; ++number) {
      std::string candidate = numbered(base, number);
      if (used_.insert(candidate).second) return candidate;
    }
  }

 private:
  std::unordered_set<std::string>& used_;
  std::unordered_map<std::string, std::size_t> next_;
};

base::Error parseConfigError(const document::LoadError& failure) {
  return failure.parse ? base::errorf("parse config: %w", failure.error) : failure.error;
}

base::Json selectorSkeleton() {
  return {{"type", "selector"}, {"tag", kMainSelectorTag}, {"outbounds", base::Json::array({"direct"})}};
}

void pointRouteAtMainSelector(base::Json& document) {
  base::Json* route = document::find(document, "route");
  if (route == nullptr || !route->is_object()) {
    document["route"] = {{"final", kMainSelectorTag}, {"auto_detect_interface", true}};
    return;
  }
  const base::Json* final = document::find(*route, "final");
  if (final == nullptr || final->is_null() || (final->is_string() && final->get_ref<const std::string&>().empty())) {
    (*route)["final"] = kMainSelectorTag;
  }
}

using TagSet = std::unordered_set<std::string_view>;

// Takes the removed tags out of a group's member list, counting them in `found`. Once the
// list holds any string, members of other kinds go too.
void dropRemovedMembers(base::Json& members, const TagSet& removing, TagSet& found) {
  if (!members.is_array()) return;
  auto& list = members.get_ref<base::Json::array_t&>();
  if (std::none_of(list.begin(), list.end(), [](const base::Json& member) { return member.is_string(); })) return;
  auto kept = list.begin();
  for (auto& member : list) {
    if (!member.is_string()) continue;
    auto removed = removing.find(member.get_ref<const std::string&>());
    if (removed != removing.end()) {
      found.insert(*removed);
      continue;
    }
    *kept++ = std::move(member);
  }
  list.erase(kept, list.end());
}

// The group's new default once its removed members are gone: the first remaining member that
// is neither blank nor "direct", else the first remaining member.
std::string replacementDefault(const base::Json* members) {
  if (members == nullptr || !members->is_array()) return {};
  const std::string* first = nullptr;
  for (const auto& member : *members) {
    if (!member.is_string()) continue;
    const std::string& tag = member.get_ref<const std::string&>();
    if (!tag.empty() && !base::equalsIgnoreCaseAscii(tag, "direct")) return tag;
    if (first == nullptr) first = &tag;
  }
  return first != nullptr ? *first : std::string();
}

}  // namespace

std::string uniqueTag(std::string_view proposed, const std::unordered_set<std::string>& used) {
  std::string base = tagBase(proposed);
  if (!used.contains(base)) return base;
  for (std::size_t number = 2; number <= kLastNumberedSuffix; ++number) {
    std::string candidate = numbered(base, number);
    if (!used.contains(candidate)) return candidate;
  }
  // Every short form is taken. Counting on from the size of the set always ends on a free
  // tag; a taken one would make the new node replace an existing outbound.
  for (std::size_t number = used.size() + 1;; ++number) {
    std::string candidate = numbered(base, number);
    if (!used.contains(candidate)) return candidate;
  }
}

bool isJunkTag(std::string_view tag) { return isJunkOutboundTag(tag); }

base::Result<std::vector<std::string>> AddNodesToConfigFile(const std::filesystem::path& path,
                                                            std::vector<sharelink::Node>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].Outbound.is_object())
      return base::fail(base::format("node %d: the outbound is not an object", i + 1));
  }
  auto lock = lockFileForEdit(path);
  if (!lock) return base::fail(lock.error());
  auto loaded = document::load(path);
  if (!loaded) return base::fail(parseConfigError(loaded.error()));
  base::Json& root = *loaded;

  base::Json outbounds = document::takeList(root, "outbounds");
  std::unordered_set<std::string> used;
  used.reserve(outbounds.size() + nodes.size() + 2);
  std::size_t selectorIndex = outbounds.size();
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const base::Json& outbound = outbounds[i];
    std::string_view tag = document::stringViewAt(outbound, "tag");
    if (!tag.empty()) used.emplace(tag);
    if (selectorIndex == outbounds.size() && document::stringViewAt(outbound, "type") == "selector" &&
        tag == kMainSelectorTag) {
      selectorIndex = i;
    }
  }
  if (selectorIndex == outbounds.size()) {
    base::Json withSelector = base::Json::array();
    withSelector.push_back(selectorSkeleton());
    for (auto& outbound : outbounds) withSelector.push_back(std::move(outbound));
    if (!used.contains("direct")) withSelector.push_back({{"type", "direct"}, {"tag", "direct"}});
    outbounds = std::move(withSelector);
    selectorIndex = 0;
    // The created outbounds' tags are taken too, so no node can share them.
    used.emplace(kMainSelectorTag);
    used.emplace("direct");
  }

  // The selector's current members, viewed in place: its list stays as it is until every
  // node has its tag.
  TagSet members;
  if (const base::Json* list = document::find(outbounds[selectorIndex], "outbounds"); list && list->is_array()) {
    members.reserve(list->size());
    for (const auto& member : *list) {
      if (member.is_string()) members.insert(member.get_ref<const std::string&>());
    }
  }
  std::vector<std::string> joined;
  std::vector<std::string> finalTags;
  finalTags.reserve(nodes.size());
  outbounds.get_ref<base::Json::array_t&>().reserve(outbounds.size() + nodes.size());
  TagAllocator allocator(used);
  // The callers' outbounds are moved into the document and back out after the write,
  // which spares a deep copy of every node.
  const std::size_t firstNode = outbounds.size();
  for (auto& node : nodes) {
    std::string tag = allocator.allocate(node.Tag);
    node.Outbound["tag"] = tag;
    outbounds.push_back(std::move(node.Outbound));
    // New tags differ from one another, so only the existing members can hold one already.
    if (!members.contains(tag)) joined.push_back(tag);
    finalTags.push_back(std::move(tag));
  }
  members.clear();

  if (!nodes.empty()) {
    base::Json& selector = outbounds[selectorIndex];
    base::Json& memberList = selector["outbounds"];
    if (!memberList.is_array()) memberList = base::Json::array();
    auto& list = memberList.get_ref<base::Json::array_t&>();
    // Only string members stay. New members go before "direct", which stays last once
    // anything joined.
    std::erase_if(list, [&joined](const base::Json& member) {
      return !member.is_string() || (!joined.empty() && member.get_ref<const std::string&>() == "direct");
    });
    if (!joined.empty()) {
      list.reserve(list.size() + joined.size() + 1);
      for (auto& member : joined) list.emplace_back(std::move(member));
      list.emplace_back("direct");
    }
    selector["default"] = finalTags.back();
  }
  root["outbounds"] = std::move(outbounds);
  pointRouteAtMainSelector(root);

  std::string text = base::writeDocument(root, document::sizeOnDisk(path) + nodes.size() * kBytesPerOutbound);
  base::Json& stored = root["outbounds"];
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].Outbound = std::move(stored[firstNode + i]);
  if (auto written = document::storeUserText(path, text, std::move(root)); !written) return base::fail(written.error());
  return finalTags;
}

base::Result<std::vector<std::string>> AddNodesToActiveConfig(const AppSettings& settings,
                                                              std::vector<sharelink::Node>& nodes) {
  auto path = ActiveConfigPath(settings);
  if (!path) return base::fail(path.error());
  return AddNodesToConfigFile(*path, nodes);
}

base::Result<int> RemoveNodesFromConfigFile(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  TagSet removing;
  removing.reserve(tags.size());
  for (const auto& tag : tags) {
    std::string_view trimmed = base::trimSpace(tag);
    if (!trimmed.empty() && !isJunkTag(trimmed)) removing.insert(trimmed);
  }
  if (removing.empty()) return 0;

  auto lock = lockFileForEdit(path);
  if (!lock) return base::fail(lock.error());
  auto loaded = document::load(path);
  if (!loaded) return base::fail(parseConfigError(loaded.error()));
  base::Json& root = *loaded;

  // Without a list there is nothing to remove, and the file stays as it is.
  base::Json* outbounds = document::find(root, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return 0;
  TagSet found;
  bool defaultChanged = false;
  auto& list = outbounds->get_ref<base::Json::array_t&>();
  auto kept = list.begin();
  for (auto& outbound : list) {
    if (!outbound.is_object()) {
      *kept++ = std::move(outbound);
      continue;
    }
    if (!document::isGroupType(document::stringViewAt(outbound, "type"))) {
      auto match = removing.find(document::stringViewAt(outbound, "tag"));
      if (match != removing.end()) {
        found.insert(*match);
      } else {
        *kept++ = std::move(outbound);
      }
      continue;
    }
    // Groups stay whatever their tag; only their references to the removed tags go.
    base::Json* members = document::find(outbound, "outbounds");
    if (members != nullptr) dropRemovedMembers(*members, removing, found);
    const base::Json* defaultEntry = document::find(outbound, "default");
    if (defaultEntry != nullptr && defaultEntry->is_string() &&
        removing.contains(defaultEntry->get_ref<const std::string&>())) {
      std::string replacement = replacementDefault(members);
      defaultChanged = true;
      if (replacement.empty()) {
        outbound.erase("default");
      } else {
        outbound["default"] = std::move(replacement);
      }
    }
    *kept++ = std::move(outbound);
  }
  list.erase(kept, list.end());

  // Nothing named was found: the file is left untouched, not even rewritten.
  if (found.empty() && !defaultChanged) return 0;
  if (auto written = document::saveUserFile(path, std::move(root)); !written) return base::fail(written.error());
  return static_cast<int>(found.size());
}

base::Result<int> RemoveNodesFromConfig(const AppSettings& settings, const std::vector<std::string>& tags) {
  auto path = ActiveConfigPath(settings);
  if (!path) return base::fail(path.error());
  return RemoveNodesFromConfigFile(*path, tags);
}

base::Status RemoveNodeFromConfig(const AppSettings& settings, std::string_view tag) {
  auto removed = RemoveNodesFromConfig(settings, {std::string(tag)});
  if (!removed) return base::fail(removed.error());
  if (*removed == 0) return base::fail(base::format("node %q not found", tag));
  return {};
}

base::Result<NodeMenu> ListSwitchableNodes(const std::filesystem::path& path) {
  auto loaded = document::load(path);
  if (!loaded) return base::fail(loaded.error().error);
  const base::Json* outbounds = document::find(*loaded, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return NodeMenu{};

  struct Info {
    std::string_view type;
    const base::Json* group = nullptr;  // the group's object, for its members and default
  };
  std::unordered_map<std::string_view, Info> index;
  index.reserve(outbounds->size());
  std::string_view firstSelector;
  std::string_view caseInsensitiveProxy;
  for (const auto& outbound : *outbounds) {
    std::string_view tag = document::stringViewAt(outbound, "tag");
    if (tag.empty()) continue;
    std::string_view type = document::stringViewAt(outbound, "type");
    index[tag] = Info{type, document::isGroupType(type) ? &outbound : nullptr};
    if (type == "selector") {
      if (firstSelector.empty()) firstSelector = tag;
      if (caseInsensitiveProxy.empty() && base::equalsIgnoreCaseAscii(tag, kMainSelectorTag)) {
        caseInsensitiveProxy = tag;
      }
    }
  }

  std::string_view chosen = index.contains(kMainSelectorTag) ? kMainSelectorTag
                            : !caseInsensitiveProxy.empty()  ? caseInsensitiveProxy
                                                             : firstSelector;
  auto group = index.find(chosen);
  if (chosen.empty() || group == index.end() || group->second.type != "selector") return NodeMenu{};

  NodeMenu menu;
  menu.selector = std::string(chosen);
  menu.defaultTag = document::stringAt(*group->second.group, "default");
  const base::Json* members = document::find(*group->second.group, "outbounds");
  if (members == nullptr || !members->is_array()) return menu;
  for (const auto& member : *members) {
    if (!member.is_string()) continue;
    const std::string& tag = member.get_ref<const std::string&>();
    if (isJunkTag(tag)) continue;
    if (auto known = index.find(tag); known != index.end()) {
      std::string_view type = known->second.type;
      if (document::isGroupType(type) || type == "direct" || type == "block" || type == "dns" || type == "blackhole") {
        continue;
      }
    }
    menu.nodes.push_back({tag, menu.selector});
  }
  return menu;
}

base::Status SetSelectorDefault(const std::filesystem::path& path, std::string_view selector, std::string_view node) {
  auto lock = lockFileForEdit(path);
  if (!lock) return base::fail(lock.error());
  auto loaded = document::load(path);
  if (!loaded) return base::fail(loaded.error().error);
  base::Json* outbounds = document::find(*loaded, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return {};
  for (auto& outbound : *outbounds) {
    if (document::stringViewAt(outbound, "type") != "selector" || document::stringViewAt(outbound, "tag") != selector) {
      continue;
    }
    // A choice already recorded, like a selector that is not there, leaves the file untouched.
    const base::Json* current = document::find(outbound, "default");
    if (current != nullptr && current->is_string() && current->get_ref<const std::string&>() == node) return {};
    outbound["default"] = std::string(node);
    return document::saveUserFile(path, std::move(*loaded));
  }
  return {};
}

}  // namespace tarnwick::config
