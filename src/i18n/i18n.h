#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "i18n/keys.h"

// The message catalogue: every text the user sees, in Chinese (the default) or English.
// The keys are the enum Key, generated from messages.json, so a misspelt key does not build.
namespace tarnwick::i18n {

inline constexpr std::string_view kProductName = "Tarnwick";

// Selects "en" or "zh"; any other value selects "zh".
void Set(std::string_view language);
std::string Get();

// The text for `key` in the current language.
std::string T(Key key);

// The text for a key known only by name at run time, in the current language; a name the
// catalogue does not hold gives the name itself.
std::string TNamed(std::string_view name);

// T(key) with its verbs filled from `args` (%s for strings, %d for counts).
template <class... Args>
std::string TF(Key key, const Args&... args) {
  return base::format(T(key), args...);
}

// T(key) with its one %s filled with the product name.
inline std::string TName(Key key) { return TF(key, kProductName); }

}  // namespace tarnwick::i18n
