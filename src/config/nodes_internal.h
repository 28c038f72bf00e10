#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "config/nodes.h"

// The tag rules of node editing.
namespace tarnwick::config {

// A tag not in `used`: the trimmed proposal ("node" when blank), else the first free of
// "tag-2" to "tag-999", else the first free "tag-N" from N = size of `used` + 1 on.
std::string uniqueTag(std::string_view proposed, const std::unordered_set<std::string>& used);

// Blank after trimming, or "direct", "block", "dns" or "reject" in any case.
bool isJunkTag(std::string_view tag);

}  // namespace tarnwick::config
