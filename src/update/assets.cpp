/*
 * Chooses which release asset to download for this system by lower-casing each asset name and
 * testing it for the platform key, an archive extension and a few marker words. pickAsset and
 * pickShoesAsset serve the engines and fail when nothing fits. pickAppAsset sorts the program's
 * own assets into preference classes in one pass and returns the best class filled.
 */
#include "update/assets_internal.h"

#include "base/format.h"
#include "base/text.h"
#include "engines/engines.h"
#include "platform/system_facts.h"

namespace tarnwick::update {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A release asset that is the program itself rather than an archive: "*.exe" on Windows;
// on Linux, where executables carry no suffix, a name ending in the platform key.
bool isExecutableName(std::string_view lower, std::string_view key) {
  // An empty suffix means executables carry no extension, so the platform key at the end marks the
  // program: on Linux "tarnwick-linux-amd64" counts, "tarnwick-linux-amd64.zip" does not.
  std::string_view suffix = platform::executableSuffix();
  return suffix.empty() ? lower.ends_with(key) : lower.ends_with(suffix);
}

bool isArchiveName(std::string_view lower) {
  return lower.ends_with(".zip") || lower.ends_with(".tar.gz") || lower.ends_with(".tgz");
}

}  // namespace

std::string_view platformOs() { return platform::systemName(); }

std::string_view platformArch() { return "amd64"; }

std::string platformKey() { return std::string(platformOs()) + "-" + std::string(platformArch()); }

std::string_view shoesPlatformKey() { return engines::assetPlatformKey(engines::Engine::Shoes); }

base::Result<ghAsset> pickAsset(const std::vector<ghAsset>& assets) {
  const std::string key = platformKey();
  const ghAsset* firstConsidered = nullptr;
  for (const ghAsset& asset : assets) {
    std::string lower = base::toLowerAscii(asset.Name);
    if (!contains(lower, key) || !isArchiveName(lower) || contains(lower, "android") || contains(lower, "legacy")) {
      continue;
    }
    // A key directly followed by the extension returns at once. Otherwise the first asset that
    // passed the filters is kept as a fallback; the pointer stays valid because it points into the
    // caller's vector.
    if (contains(lower, key + ".zip") || contains(lower, key + ".tar.gz") || contains(lower, key + ".tgz")) {
      return asset;
    }
    if (firstConsidered == nullptr) firstConsidered = &asset;
  }
  if (firstConsidered != nullptr) return *firstConsidered;
  return base::fail(base::format("no release asset for %s/%s", platformOs(), platformArch()));
}

base::Result<ghAsset> pickShoesAsset(const std::vector<ghAsset>& assets) {
  const std::string_view key = shoesPlatformKey();
  for (const ghAsset& asset : assets) {
    std::string lower = base::toLowerAscii(asset.Name);
    if (contains(lower, key) && isArchiveName(lower)) return asset;
  }
  return base::fail(base::format("no shoes release asset found for %s (%s/%s)", key, platformOs(), platformArch()));
}

std::optional<AppAssetChoice> pickAppAsset(const std::vector<ghAsset>& assets) {
  const std::string key = platformKey();
  // Each asset falls into at most one class, tested in this order. Only the first asset of each
  // class is kept.
  enum Class { platformExecutable, otherExecutable, fullArchive, archive, otherArchive, classCount };
  const ghAsset* chosen[classCount] = {};
  for (const ghAsset& asset : assets) {
    std::string lower = base::toLowerAscii(asset.Name);
    bool hasKey = contains(lower, key);
    bool isExe = isExecutableName(lower, key);
    bool isZip = lower.ends_with(".zip");
    bool named = contains(lower, "tarnwick");
    int kind = -1;
    if (hasKey && isExe && named) {
      kind = platformExecutable;
    } else if (isExe && named && !contains(lower, "sing-box")) {
      // Reached only when the name lacks the platform key, and the archive tests below need the
      // key. Skipping arm64 here therefore drops nothing that could still match.
      if (contains(lower, "arm64")) continue;
      kind = otherExecutable;
    } else if (hasKey && contains(lower, "full") && isZip) {
      kind = fullArchive;
    } else if (hasKey && isZip && !contains(lower, "full")) {
      kind = archive;
    } else if (hasKey && (isZip || lower.ends_with(".tar.gz"))) {
      kind = otherArchive;
    }
    if (kind >= 0 && chosen[kind] == nullptr) chosen[kind] = &asset;
  }
  // Archives beat bare executables, and isZip is true even for a .tar.gz. For example,
  // "tarnwick-windows-amd64.exe" and "tarnwick-windows-amd64.zip" give the zip.
  for (Class kind : {fullArchive, archive, otherArchive}) {
    if (chosen[kind] != nullptr) return AppAssetChoice{*chosen[kind], true};
  }
  for (Class kind : {platformExecutable, otherExecutable}) {
    if (chosen[kind] != nullptr) return AppAssetChoice{*chosen[kind], false};
  }
  return std::nullopt;
}

}  // namespace tarnwick::update
