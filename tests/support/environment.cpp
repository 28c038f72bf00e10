/*
 * Keeps the first-seen values of the named environment variables and later sets them back, or
 * unsets those that were unset.
 */
#include "support/environment.h"

#include <algorithm>

#include "platform/environment.h"

namespace tarnwick::testing {

void SavedEnvironment::save(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // A name already saved is skipped, so saving again after a change does not overwrite the
    // original value.
    if (std::ranges::none_of(values_, [&](const auto& entry) { return entry.first == name; })) {
      values_.emplace_back(name, platform::environmentVariable(name));
    }
  }
}

std::optional<std::string> SavedEnvironment::saved(const std::string& name) const {
  // Searches by the pair's first member, the name.
  auto found = std::ranges::find(values_, name, &decltype(values_)::value_type::first);
  return found == values_.end() ? std::nullopt : found->second;
}

void SavedEnvironment::restore() {
  for (const auto& [name, value] : values_) {
    if (value) {
      platform::setEnvironmentVariable(name, *value);
    } else {
      platform::unsetEnvironmentVariable(name);
    }
  }
  // Cleared so a later restore, such as the destructor's, does nothing after an explicit call.
  values_.clear();
}

}  // namespace tarnwick::testing
