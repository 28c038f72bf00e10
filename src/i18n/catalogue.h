#pragma once

#include <span>
#include <string_view>

namespace tarnwick::i18n {

struct CatalogueEntry {
  std::string_view key;
  std::string_view english;
  std::string_view chinese;
};

std::span<const CatalogueEntry> catalogue();

}  // namespace tarnwick::i18n
