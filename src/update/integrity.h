#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "update/release.h"

// Downloads are installed only when their SHA-256 matches what the release publishes.
namespace tarnwick::update {

// Where the expected digest of one asset comes from: the digest the release service
// publishes with the asset, else checksum files among the same release's assets.
struct AssetIntegrity {
  std::string assetName;
  // 64 lower-case hex digits from the asset's "sha256:" digest; empty when not published.
  std::string sha256;
  // Checksum files of the release that may list the asset, most specific first.
  std::vector<ghAsset> checksumFiles;

  bool empty() const { return sha256.empty() && checksumFiles.empty(); }
};

// The integrity sources of `asset` within `release`. Recognised checksum files:
// "<asset>.sha256", "<asset>.sha256sum", "<asset>.sha256.txt", then "sha256sum.txt",
// "sha256sums.txt", "sha256sums", "checksums.txt" and "checksums.sha256" (any case).
AssetIntegrity integrityFor(const ghRelease& release, const ghAsset& asset);

// The asset's digest from one checksum file: "<hex>  <name>" or "<hex> *<name>" lines
// (the name may carry folders), "SHA256 (<name>) = <hex>" lines, or, for a file of its
// own, a lone "<hex>". Lower-case hex; empty when the file does not list the asset.
std::string digestFromChecksumFile(std::string_view content, std::string_view assetName, bool fileOfItsOwn);

// A well-formed "sha256:<64 hex>" digest as lower-case hex; empty otherwise.
std::string sha256FromDigestField(std::string_view digest);

// Reads one small file (a checksum file) from an address.
using SmallFetch = std::function<base::Result<std::string>(const std::string& url)>;

// The expected digest: the published one, else the first checksum file that lists the
// asset. Fails, naming the asset, when none of them gives one.
base::Result<std::string> expectedSha256(const AssetIntegrity& integrity, const SmallFetch& fetch);

// Fails, naming the asset, when the release offers no digest and no checksum file for it,
// so that nothing is downloaded that could not be installed.
base::Status requireIntegritySource(const AssetIntegrity& integrity);

// Compares the file's SHA-256 with `expectedHex`.
base::Status verifySha256(const std::filesystem::path& file, std::string_view expectedHex, std::string_view assetName);

}  // namespace tarnwick::update
