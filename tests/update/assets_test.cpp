/*
 * Tests the name-based and text-based helpers of the updater without any network access. The pick
 * functions choose a release asset for this OS on amd64, and the integrity helpers read a sha256
 * from a digest field or from checksum files, which expectedSha256 fetches in order through a
 * caller-supplied lambda. safeEntryBaseName cuts archive entry names down to a usable base name,
 * and checkBatchPath with updateScript builds the Windows batch script for the hand-over.
 */
#include <gtest/gtest.h>

#include "update/archive_internal.h"
#include "update/assets_internal.h"
#include "update/handover.h"
#include "update/integrity.h"

namespace tarnwick::update {
namespace {

// Builds assets with the given names, a URL on example.com and an empty digest field.
std::vector<ghAsset> assetsNamed(std::initializer_list<std::string> names) {
  std::vector<ghAsset> assets;
  for (const auto& name : names) assets.push_back({name, "https://example.com/" + name, ""});
  return assets;
}

#ifdef _WIN32
constexpr const char* kOs = "windows";
constexpr const char* kShoesKey = "x86_64-pc-windows";
constexpr const char* kExe = ".exe";
#else
constexpr const char* kOs = "linux";
constexpr const char* kShoesKey = "x86_64-unknown-linux";
constexpr const char* kExe = "";
#endif
const std::string kKey = std::string(kOs) + "-amd64";

TEST(PickAssetTest, ChoosesThePlainArchiveForThisSystem) {
  struct Case {
    std::vector<std::string> names;
    std::string chosen;  // empty: none fits
  };
  // The cases cover a -legacy name, a key followed by a suffix, the first-match fallback, upper
  // case, and names for other systems or formats that none fit.
  const Case cases[] = {
      // "-legacy" archives are never chosen; the key directly before the extension wins.
      {{"sing-box-1.9.0-" + kKey + "-legacy.zip", "sing-box-1.9.0-" + kKey + ".zip"},
       "sing-box-1.9.0-" + kKey + ".zip"},
      {{"sing-box-1.9.0-" + kKey + "-v3.tar.gz", "sing-box-1.9.0-" + kKey + ".tgz"}, "sing-box-1.9.0-" + kKey + ".tgz"},
      // Without an exact match the first considered asset is taken.
      {{"sing-box-" + kKey + "-v3.zip", "sing-box-" + kKey + "-glibc.tar.gz"}, "sing-box-" + kKey + "-v3.zip"},
      {{"SING-BOX-1.0-" + std::string(kOs == std::string("linux") ? "LINUX" : "WINDOWS") + "-AMD64.ZIP"},
       "SING-BOX-1.0-" + std::string(kOs == std::string("linux") ? "LINUX" : "WINDOWS") + "-AMD64.ZIP"},
      {{"sing-box-android-" + kKey + ".zip", "sing-box-" + kKey + "-legacy.tar.gz", "sing-box-" + kKey + ".deb",
        "sing-box-1.0-darwin-amd64.zip"},
       ""},
  };
  for (const Case& c : cases) {
    std::vector<ghAsset> assets;
    for (const auto& name : c.names) assets.push_back({name, "u", ""});
    auto picked = pickAsset(assets);
    if (c.chosen.empty()) {
      ASSERT_FALSE(picked);
      // The error names the OS and amd64 for this platform.
      EXPECT_EQ(picked.error().text(), std::string("no release asset for ") + kOs + "/amd64");
    } else {
      ASSERT_TRUE(picked) << c.chosen;
      EXPECT_EQ(picked->Name, c.chosen);
    }
  }
}

// Takes the first .tar.gz with the platform key, skipping the .sha256 file; with none, the error
// names the key and the OS/arch.
TEST(PickAssetTest, ShoesTakesTheFirstArchiveWithItsKey) {
  auto picked = pickShoesAsset(
      assetsNamed({std::string("shoes-") + kShoesKey + "-gnu.sha256", std::string("shoes-") + kShoesKey + "-gnu.tar.gz",
                   std::string("shoes-") + kShoesKey + "-musl.tar.gz"}));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->Name, std::string("shoes-") + kShoesKey + "-gnu.tar.gz");
  auto none = pickShoesAsset(assetsNamed({"shoes-aarch64-apple-darwin.tar.gz"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), std::string("no shoes release asset found for ") + kShoesKey + " (" + kOs + "/amd64)");
}

TEST(PickAppAssetTest, PrefersArchivesInTheirOrderThenExecutables) {
  struct Case {
    std::vector<std::string> names;
    std::string chosen;
    bool isZip;
  };
  const std::string exe = std::string("tarnwick-0.3.0-") + kKey + kExe;
  // Order of preference: -full.zip, then .zip, then .tar.gz, then a bare executable; isZip is true
  // for any archive (tar.gz included) and false for the executable.
  const Case cases[] = {
      {{exe, "tarnwick-0.3.0-" + kKey + ".zip", "tarnwick-0.3.0-" + kKey + "-full.zip"},
       "tarnwick-0.3.0-" + kKey + "-full.zip",
       true},
      {{exe, "tarnwick-" + kKey + ".tar.gz", "tarnwick-0.3.0-" + kKey + ".zip"},
       "tarnwick-0.3.0-" + kKey + ".zip",
       true},
      {{exe, "tarnwick-" + kKey + ".tar.gz"}, "tarnwick-" + kKey + ".tar.gz", true},
      {{"checksums.txt", exe}, exe, false},
      {{"tarnwick-darwin-arm64.dmg"}, "", false},
  };
  for (const Case& c : cases) {
    std::vector<ghAsset> assets;
    for (const auto& name : c.names) assets.push_back({name, "https://example.com/" + name, ""});
    auto choice = pickAppAsset(assets);
    if (c.chosen.empty()) {
      EXPECT_FALSE(choice);
      continue;
    }
    ASSERT_TRUE(choice) << c.chosen;
    EXPECT_EQ(choice->asset.Name, c.chosen);
    EXPECT_EQ(choice->isZip, c.isZip) << c.chosen;
  }
}

#ifdef _WIN32
// Executables with sing-box or arm64 in their names are skipped, so the setup executable is
// chosen; with only arm64 executables, nothing is chosen.
TEST(PickAppAssetTest, OtherExecutablesSkipArm64AndSingBox) {
  auto choice = pickAppAsset(assetsNamed({"sing-box-tarnwick.exe", "Tarnwick-arm64.exe", "Tarnwick-setup.exe"}));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->asset.Name, "Tarnwick-setup.exe");
  EXPECT_FALSE(choice->isZip);
  EXPECT_FALSE(pickAppAsset(assetsNamed({"Tarnwick-arm64.exe", "Tarnwick-arm64-setup.exe"})));
}
#endif

TEST(IntegrityTest, ReadsDigestsFromTheFieldAndFromChecksumFiles) {
  const std::string hex(64, 'a');
  const std::string other(64, 'b');
  // Only a "sha256:" field with exactly 64 hex digits counts, and the result is lower case;
  // another algorithm, 63 digits or a non-hex digit all give an empty string.
  EXPECT_EQ(sha256FromDigestField("sha256:" + std::string(64, 'A')), hex);
  EXPECT_EQ(sha256FromDigestField("sha1:" + hex), "");
  EXPECT_EQ(sha256FromDigestField("sha256:" + hex.substr(1)), "");
  EXPECT_EQ(sha256FromDigestField("sha256:" + hex.substr(1) + "g"), "");

  struct Case {
    std::string content;
    bool ofItsOwn;
    std::string expected;
  };
  // Accepted lines are "hash  name", "hash *name" with CRLF, a path matched by its base name, and
  // the BSD form "SHA256 (name) = hash"; a lone digest counts only when the file is the asset's
  // own (ofItsOwn).
  const Case cases[] = {
      {other + "  other.zip\n" + hex + "  engine.zip\n", false, hex},
      {other + " *engine.zip\r\n", false, other},
      {other + "  build/out/engine.zip\n", false, other},
      {"SHA256 (engine.zip) = " + hex + "\n", false, hex},
      {hex + "\n", true, hex},
      {hex + "\n", false, ""},                                        // a lone digest only counts in a file of its own
      {hex + "  engine.zip.sig\n", false, ""},                        // another file
      {"# comment\n" + hex.substr(2) + "  engine.zip\n", false, ""},  // not a digest
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digestFromChecksumFile(c.content, "engine.zip", c.ofItsOwn), c.expected) << c.content;
  }
}

TEST(IntegrityTest, ChecksumFilesAreFoundAmongTheReleaseAssets) {
  ghRelease release;
  release.Assets = {{"engine.zip", "u/engine.zip", ""},
                    {"SHA256SUMS.txt", "u/SHA256SUMS.txt", ""},
                    {"checksums.txt", "u/checksums.txt", ""},
                    {"engine.zip.sha256", "u/engine.zip.sha256", ""}};
  // The release has no digest field, so sha256 stays empty, and the three checksum files are
  // ordered with the asset's own .sha256 first.
  AssetIntegrity integrity = integrityFor(release, release.Assets[0]);
  EXPECT_EQ(integrity.sha256, "");
  ASSERT_EQ(integrity.checksumFiles.size(), 3u);
  EXPECT_EQ(integrity.checksumFiles[0].Name, "engine.zip.sha256");
  EXPECT_EQ(integrity.checksumFiles[1].Name, "SHA256SUMS.txt");
  EXPECT_EQ(integrity.checksumFiles[2].Name, "checksums.txt");

  std::vector<std::string> fetched;
  auto fetch = [&](const std::string& url) -> base::Result<std::string> {
    fetched.push_back(url);
    if (url == "u/engine.zip.sha256") return base::fail("download http 404");
    return std::string(64, 'c') + "  engine.zip\n";
  };
  EXPECT_EQ(expectedSha256(integrity, fetch).value(), std::string(64, 'c'));
  // The 404 on the asset's own file is skipped, and fetching stops at the first file that yields a
  // digest, so checksums.txt is never fetched.
  EXPECT_EQ(fetched, (std::vector<std::string>{"u/engine.zip.sha256", "u/SHA256SUMS.txt"}));

  // With neither a digest nor checksum files, the error is the same "not installed" text
  // ApplyAppUpdate reports.
  auto none = expectedSha256(AssetIntegrity{"engine.zip", "", {}}, fetch);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "engine.zip: the release publishes no sha256 digest for it; not installed");

  // When the only checksum file fails, its error is appended after the "cannot read" message.
  auto unreadable = expectedSha256(AssetIntegrity{"engine.zip", "", {release.Assets[3]}}, fetch);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(),
            "engine.zip: cannot read its published sha256 digest; not installed: engine.zip.sha256: download http 404");
}

// Both separators are treated as folder breaks; empty names, "." and "..", drive-relative names,
// names with a colon stream and names with control characters give an empty string.
TEST(ArchiveNamesTest, OnlyUsableBaseNamesSurvive) {
  struct Case {
    const char* entry;
    const char* base;
  };
  const Case cases[] = {
      {"sing-box-1.0/sing-box.exe", "sing-box.exe"},
      {"../evil", "evil"},
      {"..\\..\\evil.dll", "evil.dll"},
      {"/etc/passwd", "passwd"},
      {"dir/", ""},
      {"..", ""},
      {"a/.", ""},
      {"C:evil.dll", ""},
      {"x/file.dll:stream", ""},
      {"bad\nname", ""},
      {"libcronet.dll", "libcronet.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeEntryBaseName(c.entry), c.base) << c.entry;
}

TEST(UpdateScriptTest, PathsStayQuotedAndUnsafeOnesAreRefused) {
  // The & ^ ! characters, parentheses and non-ASCII letters are allowed because the script only
  // uses these paths inside double quotes.
  for (const char* ok : {"C:\\Program Files (x86)\\A&B ^C !x!\\Tarnwick.exe", "D:\\测试\\t.exe"}) {
    EXPECT_TRUE(checkBatchPath(ok)) << ok;
  }
  // A %, a double quote or a line break in a path is refused.
  for (const char* bad : {"C:\\100%\\t.exe", "C:\\%PATH%\\t.exe", "C:\\a\"b\\t.exe", "C:\\a\r\nb\\t.exe"}) {
    EXPECT_FALSE(checkBatchPath(bad)) << bad;
  }

  std::string script =
      updateScript("C:\\A&B (x)\\Tarnwick.exe", "C:\\T\\upd-1\\Tarnwick.new.exe", 4242, "C:\\T\\upd-1");
  EXPECT_TRUE(script.starts_with("@echo off\r\n"));
  EXPECT_NE(script.find("set \"TARGET=C:\\A&B (x)\\Tarnwick.exe\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("set \"NEW=C:\\T\\upd-1\\Tarnwick.new.exe\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("set \"PID=4242\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("set \"TMPDIR=C:\\T\\upd-1\"\r\n"), std::string::npos);
  // Delayed expansion is off, so a ! in a path stays literal.
  EXPECT_NE(script.find("DisableDelayedExpansion"), std::string::npos);
  // Every use of a path variable is inside double quotes.
  for (const char* name : {"%TARGET%", "%NEW%", "%TMPDIR%"}) {
    // Each occurrence of a path variable must have a double quote directly before and after it.
    for (std::size_t at = script.find(name); at != std::string::npos; at = script.find(name, at + 1)) {
      EXPECT_EQ(script[at - 1], '"') << name;
      EXPECT_EQ(script[at + std::string(name).size()], '"') << name;
    }
  }
  // The script ends by deleting itself through %~f0.
  EXPECT_TRUE(script.ends_with("del \"%~f0\"\r\n"));
}

}  // namespace
}  // namespace tarnwick::update
