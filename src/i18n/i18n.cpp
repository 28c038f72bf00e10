/*
 * Keeps the current language in one process-wide state guarded by a reader-writer lock, and looks
 * texts up in the fixed catalogue, by enum index or by key name.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "i18n/catalogue.h"

namespace tarnwick::i18n {
namespace {

struct LanguageState {
  std::shared_mutex mutex;
  std::string language = "zh";
};

// Built on first use, so the language is "zh" until Set is called.
LanguageState& state() {
  static LanguageState instance;
  return instance;
}

}  // namespace

void Set(std::string_view language) {
  auto& current = state();
  std::unique_lock lock(current.mutex);
  current.language = language == "en" ? "en" : "zh";
}

std::string Get() {
  auto& current = state();
  std::shared_lock lock(current.mutex);
  return current.language;
}

// The table never changes and holds both texts of every key, so only the language needs
// the lock.
std::string T(Key key) {
  // The enum value is the index, which holds only while the catalogue lists its entries in enum
  // order.
  const CatalogueEntry& entry = catalogue()[static_cast<std::size_t>(key)];
  auto& current = state();
  std::shared_lock lock(current.mutex);
  return std::string(current.language == "en" ? entry.english : entry.chinese);
}

std::string TNamed(std::string_view name) {
  const auto entries = catalogue();
  // A linear search by key; the match's position is turned back into the Key.
  const auto found = std::ranges::find(entries, name, &CatalogueEntry::key);
  if (found == entries.end()) return std::string(name);
  return T(static_cast<Key>(found - entries.begin()));
}

}  // namespace tarnwick::i18n
