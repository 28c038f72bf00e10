#include "i18n/i18n.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "i18n/catalogue.h"

namespace tarnwick::i18n {
namespace {

using Texts = std::unordered_map<std::string_view, std::string_view>;

struct Maps {
  Texts english;
  Texts chinese;
};

// Built once on first use and never changed, so lookups need no lock of their own.
const Maps& maps() {
  static const Maps built = [] {
    Maps result;
    for (const auto& entry : catalogue()) {
      result.english.emplace(entry.key, entry.english);
      result.chinese.emplace(entry.key, entry.chinese);
    }
    return result;
  }();
  return built;
}

struct LanguageState {
  std::shared_mutex mutex;
  std::string language = "zh";
};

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

std::string T(std::string_view key) {
  const Maps& texts = maps();
  auto& current = state();
  std::shared_lock lock(current.mutex);
  const Texts& chosen = current.language == "en" ? texts.english : texts.chinese;
  if (auto it = chosen.find(key); it != chosen.end()) return std::string(it->second);
  if (auto it = texts.english.find(key); it != texts.english.end()) return std::string(it->second);
  return std::string(key);
}

}  // namespace tarnwick::i18n
