/*
 * Gives access to files embedded in the program between start and end symbols. table pairs each
 * name with the bytes between its two symbols, and Get finds an entry by name. Load asks for every
 * entry, so an empty embedded file ends the program when Load runs instead of at first use.
 */
#include "seed/seed.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

// Start and end symbols emitted by the generated seed_data.S.
#define TARNWICK_SEED_SYMBOLS(id)             \
  extern "C" const char tarnwick_seed_##id[]; \
  extern "C" const char tarnwick_seed_##id##_end[];

TARNWICK_SEED_SYMBOLS(config_json)
TARNWICK_SEED_SYMBOLS(icon_ico)
TARNWICK_SEED_SYMBOLS(icon_off_ico)
TARNWICK_SEED_SYMBOLS(icon_tun_ico)
TARNWICK_SEED_SYMBOLS(icon_png)
TARNWICK_SEED_SYMBOLS(logo_png)
TARNWICK_SEED_SYMBOLS(geosite_cn_srs)
TARNWICK_SEED_SYMBOLS(geoip_cn_srs)
TARNWICK_SEED_SYMBOLS(icon_off_png)
TARNWICK_SEED_SYMBOLS(icon_tun_png)
TARNWICK_SEED_SYMBOLS(logo_ico)

namespace tarnwick::seed {
namespace {

// The length is the distance from the start symbol to the end symbol; symbols 1200 bytes apart
// give a 1200-byte view.
#define TARNWICK_SEED_BYTES(id) \
  std::string_view(tarnwick_seed_##id, static_cast<std::size_t>(tarnwick_seed_##id##_end - tarnwick_seed_##id))

// The table is built once, on the first call, and its views point into the embedded data.
const std::array<File, 11>& table() {
  static const std::array<File, 11> files = {{
      {kConfigJson, TARNWICK_SEED_BYTES(config_json)},
      {kIconIco, TARNWICK_SEED_BYTES(icon_ico)},
      {kIconOffIco, TARNWICK_SEED_BYTES(icon_off_ico)},
      {kIconTunIco, TARNWICK_SEED_BYTES(icon_tun_ico)},
      {kIconPng, TARNWICK_SEED_BYTES(icon_png)},
      {kLogoPng, TARNWICK_SEED_BYTES(logo_png)},
      {kGeositeRuleSet, TARNWICK_SEED_BYTES(geosite_cn_srs)},
      {kGeoipRuleSet, TARNWICK_SEED_BYTES(geoip_cn_srs)},
      {kIconOffPng, TARNWICK_SEED_BYTES(icon_off_png)},
      {kIconTunPng, TARNWICK_SEED_BYTES(icon_tun_png)},
      {kLogoIco, TARNWICK_SEED_BYTES(logo_ico)},
  }};
  return files;
}

[[noreturn]] void panic(const std::string& reason) {
  std::fprintf(stderr, "seed: %s\n", reason.c_str());
  std::abort();
}

}  // namespace

std::span<const File> Files() { return table(); }

std::string_view Get(std::string_view name) {
  // A linear search over the eleven entries returns the first entry with the name.
  for (const File& file : table()) {
    if (file.name != name) continue;
    // An empty entry or an unknown name aborts the process with a message on stderr, so an empty
    // view is never returned.
    if (file.bytes.empty()) panic(std::string(name) + " is empty");
    return file.bytes;
  }
  panic("no file " + std::string(name));
}

void Load() {
  // The returned view is dropped, because only the checks inside Get matter here.
  for (const File& file : table()) Get(file.name);
}

}  // namespace tarnwick::seed
