#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// The proxy groups ("selector" and "urltest" outbounds) of a configuration document:
// repairs for the runtime copy and a read-only inspection for imports. Every function
// works on the caller's document in place.
namespace tarnwick::config {

// Each outbound's "tag" and "type" ("" when missing or not a string), viewed in the
// document. The repairs read them from here rather than from each outbound again: on a
// list of tens of thousands of nodes the lookups cost more than the repairs themselves.
// A view stays valid while its outbound's string is not replaced.
struct OutboundKinds {
  std::vector<std::string_view> tags;
  std::vector<std::string_view> types;

  static OutboundKinds of(const base::Json& outbounds);
  std::size_t size() const { return tags.size(); }
};

// The runtime's group repairs (groups_internal.h), in order, with the tags and types read once:
// empty groups filled, automatic groups turned into selectors, nested leaves exposed.
base::Status repairOutboundGroups(base::Json& document);

}  // namespace tarnwick::config
