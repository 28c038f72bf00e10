#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

// The message catalogue: every text the user sees, in Chinese (the default) or English.
namespace tarnwick::i18n {

inline constexpr std::string_view kProductName = "Tarnwick";

// Selects "en" or "zh"; any other value selects "zh".
void Set(std::string_view language);
std::string Get();

// The text for `key` in the current language, else in English, else the key itself.
std::string T(std::string_view key);

// T(key) with its verbs filled from `args` (%s for strings, %d for counts).
template <class... Args>
std::string TF(std::string_view key, const Args&... args) {
  return base::format(T(key), args...);
}

// T(key) with its one %s filled with the product name.
inline std::string TName(std::string_view key) { return TF(key, kProductName); }

}  // namespace tarnwick::i18n
