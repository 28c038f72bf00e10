#include "config/groups.h"

#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/text.h"
#include "config/document_access.h"

namespace tarnwick::config {
namespace {

const base::Json& outboundList(const base::Json& document) {
  static const base::Json kEmpty = base::Json::array();
  const base::Json* list = document::find(document, "outbounds");
  return list != nullptr && list->is_array() ? *list : kEmpty;
}

base::Json* mutableOutboundList(base::Json& document) {
  base::Json* list = document::find(document, "outbounds");
  return list != nullptr && list->is_array() ? list : nullptr;
}

// The trimmed, non-blank string elements of a group's "outbounds".
std::vector<std::string> groupMembers(const base::Json& group) {
  std::vector<std::string> members;
  const base::Json* list = document::find(group, "outbounds");
  if (list == nullptr || !list->is_array()) return members;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    std::string_view trimmed = base::trimSpace(element.get_ref<const std::string&>());
    if (!trimmed.empty()) members.emplace_back(trimmed);
  }
  return members;
}

base::Json toList(const std::vector<std::string>& members) {
  base::Json list = base::Json::array();
  for (const auto& member : members) list.push_back(member);
  return list;
}

std::string groupLabel(const base::Json& group) {
  return base::format("%s[%s]", document::stringViewAt(group, "type"), document::stringViewAt(group, "tag"));
}

}  // namespace

std::string pickFallbackOutbound(const base::Json& outbounds) {
  if (!outbounds.is_array()) return {};
  std::string candidate;
  for (const auto& outbound : outbounds) {
    std::string_view tag = document::stringViewAt(outbound, "tag");
    if (tag.empty()) continue;
    std::string_view type = document::stringViewAt(outbound, "type");
    if (type == "direct" || base::equalsIgnoreCaseAscii(tag, "direct")) return std::string(tag);
    if (candidate.empty() && !document::isGroupType(type) && type != "block" && type != "dns") {
      candidate = std::string(tag);
    }
  }
  return candidate;
}

bool isJunkOutboundTag(std::string_view tag) {
  std::string lowered = base::toLowerAscii(base::trimSpace(tag));
  return lowered.empty() || lowered == "direct" || lowered == "block" || lowered == "dns" || lowered == "reject";
}

base::Status sanitizeOutboundGroups(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr || outbounds->empty()) return {};
  const std::string fallback = pickFallbackOutbound(*outbounds);
  std::vector<std::string> emptyGroups;
  for (auto& outbound : *outbounds) {
    if (!outbound.is_object() || !document::isGroupType(document::stringViewAt(outbound, "type"))) continue;
    std::vector<std::string> members = groupMembers(outbound);
    if (!members.empty()) {
      outbound["outbounds"] = toList(members);
    } else if (!fallback.empty()) {
      outbound["outbounds"] = base::Json::array({fallback});
      if (document::stringViewAt(outbound, "type") == "selector" && !document::hasNonEmptyString(outbound, "default")) {
        outbound["default"] = fallback;
      }
    } else {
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
  for (auto& outbound : *outbounds) {
    if (!outbound.is_object() || document::stringViewAt(outbound, "type") != "urltest") continue;
    std::vector<std::string> members = groupMembers(outbound);
    if (members.empty()) continue;
    outbound["type"] = "selector";
    outbound["outbounds"] = toList(members);
    for (const char* key : {"url", "interval", "tolerance", "idle_timeout", "interrupt_exist_connections"}) {
      outbound.erase(key);
    }
    if (!document::hasNonEmptyString(outbound, "default")) outbound["default"] = members.front();
  }
}

void exposeNestedLeavesInSelectors(base::Json& document) {
  base::Json* outbounds = mutableOutboundList(document);
  if (outbounds == nullptr || outbounds->empty()) return;

  struct Entry {
    std::string type;
    std::vector<std::string> members;  // untrimmed, for groups only
  };
  // Built once from the list as it stands; rewriting selectors below does not change it,
  // so only one level of nesting is ever opened.
  std::unordered_map<std::string, Entry> index;
  for (const auto& outbound : *outbounds) {
    std::string tag = document::stringAt(outbound, "tag");
    if (tag.empty()) continue;
    Entry entry{document::stringAt(outbound, "type"), {}};
    if (document::isGroupType(entry.type)) entry.members = document::stringElements(outbound, "outbounds");
    index[std::move(tag)] = std::move(entry);
  }
  auto isLeafCandidate = [&index](const std::string& tag) {
    if (isJunkOutboundTag(tag)) return false;
    auto found = index.find(tag);
    if (found == index.end()) return true;
    const std::string& type = found->second.type;
    return !(document::isGroupType(type) || type == "direct" || type == "block" || type == "dns");
  };

  for (auto& outbound : *outbounds) {
    if (!outbound.is_object() || document::stringViewAt(outbound, "type") != "selector") continue;
    std::vector<std::string> members = document::stringElements(outbound, "outbounds");
    if (members.empty()) continue;
    std::unordered_set<std::string> seen(members.begin(), members.end());
    std::vector<std::string> additions;
    for (const auto& member : members) {
      auto nested = index.find(member);
      if (nested == index.end() || !document::isGroupType(nested->second.type)) continue;
      for (const auto& leaf : nested->second.members) {
        if (!isLeafCandidate(leaf) || seen.contains(leaf)) continue;
        seen.insert(leaf);
        additions.push_back(leaf);
      }
    }
    if (additions.empty()) continue;
    additions.insert(additions.end(), members.begin(), members.end());
    outbound["outbounds"] = toList(additions);
  }
}

EmptyGroupReport inspectEmptyGroups(const base::Json& document) {
  EmptyGroupReport report;
  const base::Json& outbounds = outboundList(document);
  report.hasFallback = !pickFallbackOutbound(outbounds).empty();
  for (const auto& outbound : outbounds) {
    if (!outbound.is_object() || !document::isGroupType(document::stringViewAt(outbound, "type"))) continue;
    if (groupMembers(outbound).empty()) report.labels.push_back(groupLabel(outbound));
  }
  return report;
}

}  // namespace tarnwick::config
