#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/groups.h"

// The group repairs one by one, the fallback choice and the inspection of empty groups.
namespace tarnwick::config {

// The tag to fill an empty group with: the first outbound of type "direct" or tagged
// "direct" in any case; failing that, the first outbound that is not a group, "block" or
// "dns"; failing that, "".
std::string pickFallbackOutbound(const base::Json& outbounds);
std::string pickFallbackOutbound(const OutboundKinds& kinds);

// Empty after trimming, or "direct", "block", "dns" or "reject" in any case.
bool isJunkOutboundTag(std::string_view tag);

// Rewrites each group's members as their trimmed non-blank strings and fills empty groups
// with the fallback outbound. Fails, naming the groups, when a group is empty and there is
// no fallback.
base::Status sanitizeOutboundGroups(base::Json& document);
base::Status sanitizeOutboundGroups(base::Json& outbounds, const OutboundKinds& kinds);

// Turns every urltest group that has members into a selector over the same members.
void convertFilledURLTestToSelector(base::Json& document);
// Keeps `kinds` in step with the types it changes.
void convertFilledURLTestToSelector(base::Json& outbounds, OutboundKinds& kinds);

// Puts the leaves of groups nested one level inside a selector directly into that
// selector, in front of its own members.
void exposeNestedLeavesInSelectors(base::Json& document);
void exposeNestedLeavesInSelectors(base::Json& outbounds, const OutboundKinds& kinds);

struct EmptyGroupReport {
  // "type[tag]" of each group without members, in list order.
  std::vector<std::string> labels;
  bool hasFallback = false;
};
EmptyGroupReport inspectEmptyGroups(const base::Json& document);

}  // namespace tarnwick::config
