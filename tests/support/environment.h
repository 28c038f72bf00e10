#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing {

// The values a test's environment variables had before it changed them: `restore()` (or the
// destructor) puts each back, and removes the ones that were not set.
class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() { restore(); }

  // Keeps the current value of each of `names`; a name saved twice keeps the first.
  void save(std::initializer_list<const char*> names);
  // The value `name` had when it was saved; nothing when it was not set (or not saved).
  std::optional<std::string> saved(const std::string& name) const;
  void restore();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};

}  // namespace tarnwick::testing
