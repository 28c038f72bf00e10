#pragma once

#include <span>
#include <string_view>

#include "i18n/keys.h"

namespace tarnwick::i18n {

struct CatalogueEntry {
  std::string_view key;
  std::string_view english;
  std::string_view chinese;
};

// Every text the user sees, one entry per Key in the order of the enum (generated from
// messages.json).
std::span<const CatalogueEntry> catalogue();

}  // namespace tarnwick::i18n
