/*
 * Repairs and inspects the proxy groups in a document's "outbounds" list. Each document-level
 * entry point finds that list, returning quietly when it is missing or not an array. It reads
 * every outbound's tag and type once into OutboundKinds and passes them to the list-level step,
 * which indexes kinds by outbound position, so both must come from the same list.
 * repairOutboundGroups shares one OutboundKinds across three steps in a fixed order: sanitize,
 * convert filled urltests to selectors, then expose nested leaves. inspectEmptyGroups only reads
 * and reports.
 */
#include "config/groups.h"
#include "config/groups_internal.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/text.h"
#include "config/document_access.h"

namespace tarnwick::config {
namespace {

const base::Json& outboundList(const base::Json& document) {
  // A function-local static, so a reference can still be returned when the document has no usable
  // list.
  static const base::Json kEmpty = base::Json::array();
  const base::Json* list = document::find(document, "outbounds");
  return list != nullptr && list->is_array() ? *list : kEmpty;
}

base::Json* mutableOutboundList(base::Json& document) {
  base::Json* list = document::find(document, "outbounds");
  return list != nullptr && list->is_array() ? list : nullptr;
}

bool isMember(const base::Json& element) {
  // A number, an object or a string like "  " is not a member.
  return element.is_string() && !base::trimSpace(element.get_ref<const std::string&>()).empty();
}

// Whether the group's "outbounds" holds a string that is not blank after trimming.
bool hasMembers(const base::Json& group) {
  const base::Json* list = document::find(group, "outbounds");
  return list != nullptr && list->is_array() && std::any_of(list->begin(), list->end(), isMember);
}

// Keeps only the members of the group's "outbounds", trimmed, in place: no copy of a long list.
void keepOnlyMembers(base::Json& group) {
  // Relies on hasMembers having been checked first, so "outbounds" exists and is an array.
  auto& list = group["outbounds"].get_ref<base::Json::array_t&>();
  std::erase_if(list, [](const base::Json& element) { return !isMember(element); });
  for (auto& element : list) {
    auto& text = element.get_ref<std::string&>();
    std::string_view trimmed = base::trimSpace(text);
    // Replaces the string only when trimming shortened it, for example " a " becoming "a".
    if (trimmed.size() != text.size()) text = std::string(trimmed);
  }
}

std::string groupLabel(const base::Json& group) {
  return base::format("%s[%s]", document::stringViewAt(group, "type"), document::stringViewAt(group, "tag"));
}

}  // namespace

OutboundKinds OutboundKinds::of(const base::Json& outbounds) {
  OutboundKinds kinds;
  // A non-array gives empty kinds, and the list-level steps then find nothing to index.
  if (!outbounds.is_array()) return kinds;
  kinds.tags.reserve(outbounds.size());
  kinds.types.reserve(outbounds.size());
  for (const auto& outbound : outbounds) {
    kinds.tags.push_back(document::stringViewAt(outbound, "tag"));
    kinds.types.push_back(document::stringViewAt(outbound, "type"));
  }
  return kinds;
}

std::string pickFallbackOutbound(const base::Json& outbounds) {
  return pickFallbackOutbound(OutboundKinds::of(outbounds));
}

std::string pickFallbackOutbound(const OutboundKinds& kinds) {
  std::string_view candidate;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::string_view tag = kinds.tags[i];
    if (tag.empty()) continue;
    std::string_view type = kinds.types[i];
    // A direct outbound wins even after a candidate was seen. [vmess "a", direct "d"] gives "d",
    // while [vmess "a", block "b"] gives "a".
    if (type == "direct" || base::equalsIgnoreCaseAscii(tag, "direct")) return std::string(tag);
    if (candidate.empty() && !document::isGroupType(type) && type != "block" && type != "dns") candidate = tag;
  }
  return std::string(candidate);
}

bool isJunkOutboundTag(std::string_view tag) {
  // Both " Direct " and "REJECT" count as junk.
  std::string lowered = base::toLowerAscii(base::trimSpace(tag));
  return lowered.empty() || lowered == "direct" || lowered == "block" || lowered == "dns" || lowered == "reject";
}

base::Status sanitizeOutboundGroups(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr) return {};
  return sanitizeOutboundGroups(*outbounds, OutboundKinds::of(*outbounds));
}

base::Status sanitizeOutboundGroups(base::Json& outbounds, const OutboundKinds& kinds) {
  if (outbounds.empty()) return {};
  const std::string fallback = pickFallbackOutbound(kinds);
  std::vector<std::string> emptyGroups;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    // Groups are recognised by the types read into kinds, not by re-reading each outbound.
    if (!document::isGroupType(kinds.types[i])) continue;
    base::Json& outbound = outbounds[i];
    if (hasMembers(outbound)) {
      keepOnlyMembers(outbound);
    } else if (!fallback.empty()) {
      outbound["outbounds"] = base::Json::array({fallback});
      if (kinds.types[i] == "selector" && !document::hasNonEmptyString(outbound, "default")) {
        outbound["default"] = fallback;
      }
    } else {
      // Empty groups are collected so that a single error names them all, for example
      // "selector[proxy], urltest[auto]".
      emptyGroups.push_back(groupLabel(outbound));
    }
  }
  if (emptyGroups.empty()) return {};
  std::string labels;
  for (const auto& label : emptyGroups) {
    if (!labels.empty()) labels += ", ";
    labels += label;
  }
  return base::fail(base::format(
      "empty %s and no direct/proxy to use as fallback — add nodes (e.g. via subscription) or a direct outbound",
      labels));
}

void convertFilledURLTestToSelector(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr) return;
  OutboundKinds kinds = OutboundKinds::of(*outbounds);
  convertFilledURLTestToSelector(*outbounds, kinds);
}

void convertFilledURLTestToSelector(base::Json& outbounds, OutboundKinds& kinds) {
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    // Runs after sanitize, so any group it filled now counts as having members and is converted
    // too.
    if (kinds.types[i] != "urltest") continue;
    base::Json& outbound = outbounds[i];
    if (!hasMembers(outbound)) continue;
    keepOnlyMembers(outbound);
    outbound["type"] = "selector";
    // The old view pointed into the string just replaced.
    kinds.types[i] = "selector";
    // Drops these urltest keys from the outbound that is now a selector.
    for (const char* key : {"url", "interval", "tolerance", "idle_timeout", "interrupt_exist_connections"}) {
      outbound.erase(key);
    }
    if (!document::hasNonEmptyString(outbound, "default")) {
      // After keepOnlyMembers the first element exists and is a trimmed, non-blank string.
      std::string first = outbound["outbounds"].front().get<std::string>();
      outbound["default"] = std::move(first);
    }
  }
}

void exposeNestedLeavesInSelectors(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr) return;
  exposeNestedLeavesInSelectors(*outbounds, OutboundKinds::of(*outbounds));
}

void exposeNestedLeavesInSelectors(base::Json& outbounds, const OutboundKinds& kinds) {
  if (outbounds.empty()) return;

  struct Entry {
    std::string_view type;
    const base::Json* group = nullptr;  // the outbound itself, for groups only
  };
  // Built once from the list as it stands, and the selectors are rewritten only once all
  // have been read, so only one level of nesting is ever opened.
  std::unordered_map<std::string_view, Entry> index;
  index.reserve(outbounds.size());
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    std::string_view tag = kinds.tags[i];
    if (tag.empty()) continue;
    std::string_view type = kinds.types[i];
    // When two outbounds share a tag, the later one overwrites the earlier in the index.
    index[tag] = Entry{type, document::isGroupType(type) ? &outbounds[i] : nullptr};
  }
  // A tag missing from the index still counts as a leaf. Known groups and direct, block or dns
  // outbounds do not.
  auto isLeafCandidate = [&index](std::string_view tag) {
    if (isJunkOutboundTag(tag)) return false;
    auto found = index.find(tag);
    if (found == index.end()) return true;
    std::string_view type = found->second.type;
    return !(document::isGroupType(type) || type == "direct" || type == "block" || type == "dns");
  };

  std::vector<std::pair<base::Json*, base::Json>> rewritten;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    if (kinds.types[i] != "selector") continue;
    base::Json& outbound = outbounds[i];
    const base::Json* members = document::find(outbound, "outbounds");
    if (members == nullptr || !members->is_array()) continue;
    std::unordered_set<std::string_view> seen;  // the members, once a nested group turns up
    std::vector<std::string_view> additions;
    for (const auto& member : *members) {
      if (!member.is_string()) continue;
      auto nested = index.find(member.get_ref<const std::string&>());
      if (nested == index.end() || nested->second.group == nullptr) continue;
      // The selector's own members are loaded into seen only once a nested group turns up.
      // Selectors without nested groups therefore skip this work.
      if (seen.empty()) {
        for (const auto& own : *members) {
          if (own.is_string()) seen.insert(own.get_ref<const std::string&>());
        }
      }
      // Example: selector ["auto", "x"] where "auto" holds ["a", "x", "direct"]. The additions are
      // ["a"], so the new list is ["a", "auto", "x"].
      for (const auto& leaf : document::stringElementViews(*nested->second.group, "outbounds")) {
        if (!isLeafCandidate(leaf) || seen.contains(leaf)) continue;
        seen.insert(leaf);
        additions.push_back(leaf);
      }
    }
    if (additions.empty()) continue;
    base::Json list = base::Json::array();
    for (std::string_view leaf : additions) list.push_back(leaf);
    for (std::string_view own : document::stringElementViews(outbound, "outbounds")) list.push_back(own);
    rewritten.emplace_back(&outbound, std::move(list));
  }
  // The writes wait until every selector has been read. The index's group pointers and the
  // string_views into member lists must stay valid while reading, and replacing a list mid-loop
  // would leave them dangling.
  for (auto& [selector, list] : rewritten) (*selector)["outbounds"] = std::move(list);
}

base::Status repairOutboundGroups(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr) return {};
  OutboundKinds kinds = OutboundKinds::of(*outbounds);
  // On failure the later steps do not run. Groups that sanitize already rewrote before it failed
  // keep their changes.
  if (auto sanitized = sanitizeOutboundGroups(*outbounds, kinds); !sanitized) return sanitized;
  convertFilledURLTestToSelector(*outbounds, kinds);
  exposeNestedLeavesInSelectors(*outbounds, kinds);
  return {};
}

EmptyGroupReport inspectEmptyGroups(const base::Json& document) {
  EmptyGroupReport report;
  const base::Json& outbounds = outboundList(document);
  // hasFallback is worked out apart from the labels. Labels with hasFallback true name groups that
  // a repair would fill rather than fail on.
  report.hasFallback = !pickFallbackOutbound(outbounds).empty();
  for (const auto& outbound : outbounds) {
    // Outbounds that are not objects are skipped here.
    if (!outbound.is_object() || !document::isGroupType(document::stringViewAt(outbound, "type"))) continue;
    if (!hasMembers(outbound)) report.labels.push_back(groupLabel(outbound));
  }
  return report;
}

}  // namespace tarnwick::config
