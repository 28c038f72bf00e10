/*
 * Derives and checks the expected SHA-256 of a downloaded release asset. integrityFor gathers the
 * sources from the release record: the asset's own "sha256:" digest field and any checksum files
 * whose names match. expectedSha256 then resolves these to one digest, fetching checksum files
 * only when no digest field was published. verifySha256 hashes the downloaded file and compares
 * the result. Digests are returned in lower case.
 */
#include "update/integrity.h"

#include <array>
#include <cctype>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "platform/sha256.h"

namespace tarnwick::update {
namespace {

bool isHexDigest(std::string_view text) {
  // A SHA-256 digest is 32 bytes, so it is exactly 64 hex digits; shorter or longer text is
  // rejected.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view baseNameOf(std::string_view name) {
  // Both separators are accepted, so "dist/a.zip" and "dist\a.zip" both give "a.zip".
  auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string sha256FromDigestField(std::string_view digest) {
  digest = base::trimSpace(digest);
  if (!base::startsWithIgnoreCaseAscii(digest, "sha256:")) return {};
  // 7 is the length of "sha256:". The prefix match ignores case, so "SHA256:AB…" also passes and
  // is returned lowered.
  std::string_view hex = digest.substr(7);
  return isHexDigest(hex) ? base::toLowerAscii(hex) : std::string();
}

AssetIntegrity integrityFor(const ghRelease& release, const ghAsset& asset) {
  AssetIntegrity integrity{asset.Name, sha256FromDigestField(asset.Digest), {}};
  const std::string own = base::toLowerAscii(asset.Name);
  // The asset name is lowered once so that comparing it with lowered candidate names ignores case.
  // The order of this list is the order in which expectedSha256 tries the files.
  const std::array<std::string, 8> names = {own + ".sha256", own + ".sha256sum", own + ".sha256.txt",
                                            "sha256sum.txt", "sha256sums.txt",   "sha256sums",
                                            "checksums.txt", "checksums.sha256"};
  for (const std::string& wanted : names) {
    for (const ghAsset& candidate : release.Assets) {
      if (base::toLowerAscii(candidate.Name) == wanted && !candidate.BrowserDownloadURL.empty()) {
        integrity.checksumFiles.push_back(candidate);
        // Only the first asset with each recognised name is kept, and assets without a download
        // address are passed over, so at most eight files are listed.
        break;
      }
    }
  }
  return integrity;
}

std::string digestFromChecksumFile(std::string_view content, std::string_view assetName, bool fileOfItsOwn) {
  std::vector<std::string_view> lines = base::split(content, '\n');
  std::vector<std::string_view> meaningful;
  for (std::string_view line : lines) {
    line = base::trimSpace(line);
    // Blank lines and '#' comment lines are dropped first, so the lone-digest rule below counts
    // only lines with content.
    if (!line.empty() && !line.starts_with('#')) meaningful.push_back(line);
  }
  for (std::string_view line : meaningful) {
    // "SHA256 (name) = hex"
    if (line.starts_with("SHA256 (")) {
      // rfind takes the last ") = ", so a name that itself contains that text still splits at the
      // digest. For example, "SHA256 (a.zip) = ab…" gives the name "a.zip", which starts at offset
      // 8, right after "SHA256 (".
      auto close = line.rfind(") = ");
      if (close == std::string_view::npos) continue;
      std::string_view name = line.substr(8, close - 8);
      std::string_view hex = base::trimSpace(line.substr(close + 4));
      if (baseNameOf(name) == assetName && isHexDigest(hex)) return base::toLowerAscii(hex);
      continue;
    }
    // "hex  name" or "hex *name"
    auto gap = line.find_first_of(" \t");
    std::string_view hex = line.substr(0, gap);
    if (!isHexDigest(hex)) continue;
    if (gap == std::string_view::npos) {
      // A bare digest line is accepted only from a file named after the asset that holds nothing
      // else; in a shared file it could belong to any asset.
      if (fileOfItsOwn && meaningful.size() == 1) return base::toLowerAscii(hex);
      continue;
    }
    std::string_view name = base::trimSpace(line.substr(gap));
    // The leading '*' is sha256sum's binary-mode marker and is not part of the name.
    if (name.starts_with('*')) name.remove_prefix(1);
    // The base-name match lets a listed "out/a.zip" stand for the asset "a.zip".
    if (name == assetName || baseNameOf(name) == assetName) return base::toLowerAscii(hex);
  }
  return {};
}

namespace {

base::Error noDigestPublished(std::string_view assetName) {
  return base::Error(base::format("%s: the release publishes no sha256 digest for it; not installed", assetName));
}

}  // namespace

base::Status requireIntegritySource(const AssetIntegrity& integrity) {
  if (integrity.empty()) return base::fail(noDigestPublished(integrity.assetName));
  return {};
}

base::Result<std::string> expectedSha256(const AssetIntegrity& integrity, const SmallFetch& fetch) {
  // A published digest field wins, and no checksum file is fetched.
  if (!integrity.sha256.empty()) return integrity.sha256;
  const std::string own = base::toLowerAscii(integrity.assetName);
  std::optional<base::Error> lastFailure;
  for (const ghAsset& file : integrity.checksumFiles) {
    auto content = fetch(file.BrowserDownloadURL);
    // A failed fetch does not end the search; the next file is tried, and only the last failure is
    // kept for the message.
    if (!content) {
      lastFailure = base::errorf("%s: %w", file.Name, content.error());
      continue;
    }
    // For the asset "a.zip", the file "a.zip.sha256" is its own, while "checksums.txt" is not;
    // this decides whether a lone digest line is accepted.
    bool ofItsOwn = base::toLowerAscii(file.Name).starts_with(own + ".");
    std::string digest = digestFromChecksumFile(*content, integrity.assetName, ofItsOwn);
    if (!digest.empty()) return digest;
  }
  // When some file could not be read, the message says the digest could not be read rather than
  // that none is published, because the unread file might have listed it.
  if (lastFailure) {
    return base::fail(base::errorf("%s: cannot read its published sha256 digest; not installed: %w",
                                   integrity.assetName, *lastFailure));
  }
  return base::fail(noDigestPublished(integrity.assetName));
}

base::Status verifySha256(const std::filesystem::path& file, std::string_view expectedHex, std::string_view assetName) {
  auto actual = platform::sha256FileHex(file);
  if (!actual) return base::fail(base::errorf("%s: %w", assetName, actual.error()));
  if (*actual != base::toLowerAscii(expectedHex)) {
    return base::fail(base::format("%s: sha256 mismatch (published %s, downloaded %s); not installed", assetName,
                                   base::toLowerAscii(expectedHex), *actual));
  }
  return {};
}

}  // namespace tarnwick::update
