/*
 * Tests the archive unpackers from archive_internal.h on archives built in memory by archives.h.
 * archive() writes the bytes under home, each extractor unpacks into out, and outFiles() lists the
 * result. The tests cover flattening of entries, names that try to escape the folder, missing
 * executables and broken archives, long tar names in GNU and pax form, per-entry size limits, and
 * content sniffing with looksLikeZip and looksLikeGzip. extractCoreBinaryForEngine picks zip or
 * tar.gz by content, as a .7z name holding "x" gives "unknown archive format".
 */
#include <gtest/gtest.h>

#include <functional>

#include "archives.h"
#include "engines/engines.h"
#include "fake_release_service.h"
#include "support/sandbox.h"
#include "update/archive_internal.h"

namespace tarnwick::update {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
using testing::ArchiveEntry;
using testing::filler;

class ArchiveTest : public tarnwick::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    out = home() / "out";
    std::filesystem::create_directories(out);
  }

  // Writes to home/name, overwriting any earlier archive of the same name, which the loops rely
  // on.
  std::filesystem::path archive(const std::string& name, const std::string& bytes) {
    auto path = home() / name;
    writeFile(path, bytes);
    return path;
  }

  // Sorted so that expectations do not depend on directory iteration order.
  std::vector<std::string> outFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path out;
  const std::string engineName = engines::executableName(engines::Engine::SingBox);
};

// Zip entries are flattened to their base names: the exact executable and any .dll (in any letter
// case, from any folder) are kept, while the folder, LICENSE and SING-BOX.EXE.bak are skipped.
TEST_F(ArchiveTest, ZipYieldsTheExecutableAndDllsFlattened) {
  const std::string exeBytes = filler(3000, "engine");
  auto zip = archive("sing-box.zip", testing::makeZip({
                                         {"sing-box-1.0/", ""},
                                         {"sing-box-1.0/LICENSE", "text"},
                                         {"sing-box-1.0/" + engineName, exeBytes},
                                         {"sing-box-1.0/libcronet.DLL", "dll one"},
                                         {"sing-box-1.0/lib/wintun.dll", "dll two"},
                                         {"sing-box-1.0/SING-BOX.EXE.bak", "no"},
                                     }));
  auto extracted = extractCoreBinaryForEngine(zip, out, engines::Engine::SingBox);
  ASSERT_TRUE(extracted) << extracted.error().text();
  EXPECT_EQ(*extracted, out / engineName);
  EXPECT_EQ(readFile(*extracted), exeBytes);
  // Sorted order: "libcronet.DLL" comes before the engine name, which comes before "wintun.dll".
  EXPECT_EQ(outFiles(), (std::vector<std::string>{"libcronet.DLL", engineName, "wintun.dll"}));
  EXPECT_EQ(readFile(out / "wintun.dll"), "dll two");
#ifndef _WIN32
  // On POSIX the extracted engine is given owner execute permission.
  auto mode = std::filesystem::status(*extracted).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::owner_exec);
#endif
}

// Names with ".." keep only their base name inside out; "C:evil.dll" is dropped entirely, and
// "../evil" is not taken because it is neither the executable nor a DLL.
TEST_F(ArchiveTest, EntriesNeverWriteOutsideTheFolder) {
  auto zip = archive("evil.zip", testing::makeZip({
                                     {"../evil", "escape"},
                                     {"../../evil.dll", "escape dll"},
                                     {"C:evil.dll", "drive relative"},
                                     {"../" + engineName, filler(2000)},
                                 }));
  auto extracted = extractZipBin(zip, out, engineName);
  ASSERT_TRUE(extracted) << extracted.error().text();
  EXPECT_EQ(outFiles(), (std::vector<std::string>{"evil.dll", engineName}));
  EXPECT_EQ(readFile(out / "evil.dll"), "escape dll");
  EXPECT_FALSE(std::filesystem::exists(home() / "evil"));
  EXPECT_FALSE(std::filesystem::exists(home() / "evil.dll"));
  EXPECT_FALSE(std::filesystem::exists(home() / engineName));
}

TEST_F(ArchiveTest, MissingExecutablesAndBrokenArchivesAreErrors) {
  // "sing-box-old" differs from the exact executable name, so it does not count as a match.
  auto noExe = archive("a.zip", testing::makeZip({{"x/readme.txt", "hi"}, {"x/" + engineName + "-old", "no"}}));
  auto missing = extractZipBin(noExe, out, engineName);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), engineName + " not found in zip");

  auto noExeTar = archive("a.tar.gz", testing::makeTarGz({{"x/readme.txt", "hi"}}));
  auto missingTar = extractTarGzBin(noExeTar, out, engineName);
  ASSERT_FALSE(missingTar);
  EXPECT_EQ(missingTar.error().text(), engineName + " not found in tar.gz");

  auto unknown = extractCoreBinaryForEngine(archive("a.7z", "x"), out, engines::Engine::SingBox);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown archive format");

  std::string good = testing::makeTarGz({{"dir/" + engineName, filler(5000)}});
  // Three broken inputs: bytes that are not gzip, a tar.gz cut in half, and valid gzip whose
  // content is not a tar; each must give an error.
  for (const std::string& broken :
       {std::string("not gzip at all"), good.substr(0, good.size() / 2), testing::gzip(std::string(700, 'x'))}) {
    auto result = extractTarGzBin(archive("broken.tar.gz", broken), out, engineName);
    EXPECT_FALSE(result) << "broken archive accepted";
  }
  // A zip that holds only a local-header signature is rejected.
  EXPECT_FALSE(extractZipBin(archive("broken.zip", "PK\x03\x04 and nothing else"), out, engineName));
}

// Tar entries are taken only when they are regular files whose base name equals the executable
// exactly, so the folder ('5'), the link ('2') and the DLL are skipped.
TEST_F(ArchiveTest, TarGzTakesRegularFilesByExactNameIncludingLongNames) {
  // The name is 120 + 1 + engineName bytes long, over tar's 100-byte name field, so it needs a
  // long-name record.
  const std::string deep = std::string(120, 'd') + "/" + engineName;
  struct Case {
    testing::LongNames style;
  };
  for (auto style : {testing::LongNames::gnu, testing::LongNames::pax}) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    auto tgz = archive("engine.tgz", testing::makeTarGz(
                                         {
                                             {"pkg/", "", '5'},
                                             {"pkg/" + engineName, "first copy, overwritten later" + filler(600)},
                                             {"pkg/libextra.dll", "dlls are not taken from tar"},
                                             {"pkg/link", "", '2'},
                                             {deep, filler(70000, "final")},
                                         },
                                         style));
    // Both copies match, and the later entry overwrites the first, so the file holds the
    // 70000-byte "final" content; this is checked for GNU and pax long names alike.
    auto extracted = extractCoreBinaryForEngine(tgz, out, engines::Engine::SingBox);
    ASSERT_TRUE(extracted) << extracted.error().text();
    EXPECT_EQ(readFile(*extracted), filler(70000, "final"));
    EXPECT_EQ(outFiles(), std::vector<std::string>{engineName});
  }
}

// An entry named exactly appExecutableName() wins wherever it is; otherwise a versioned name is
// accepted; with neither, the zip gives "zip has no Tarnwick.exe" and the tar.gz fails too.
TEST_F(ArchiveTest, ProgramArchivesYieldTheProgramExecutable) {
  const std::string exact = appExecutableName();
#ifdef _WIN32
  const std::string versioned = "Tarnwick-0.3.0.exe";
#else
  const std::string versioned = "tarnwick-0.3.0-linux-amd64";
#endif
  struct Case {
    std::vector<ArchiveEntry> entries;
    std::string expected;  // content of the chosen entry; empty: none
  };
  const Case cases[] = {
      {{{"pkg/" + versioned, "versioned"}, {"pkg/README.md", "r"}}, "versioned"},
      {{{"pkg/" + versioned, "versioned"}, {"other/" + exact, "exact"}}, "exact"},
      {{{"pkg/readme.txt", "r"}, {"pkg/helper.exe", "h"}}, ""},
  };
  for (const Case& c : cases) {
    auto zip = archive("app.zip", testing::makeZip(c.entries));
    EXPECT_TRUE(looksLikeZip(zip));
    auto fromZip = extractWindowsClientFromZip(zip, out);
    auto tgz = archive("app.tar.gz", testing::makeTarGz(c.entries));
    EXPECT_TRUE(looksLikeGzip(tgz));
    auto fromTar = extractClientFromTarGz(tgz, out);
    if (c.expected.empty()) {
      ASSERT_FALSE(fromZip);
      EXPECT_EQ(fromZip.error().text(), "zip has no Tarnwick.exe");
      EXPECT_FALSE(fromTar);
      continue;
    }
    ASSERT_TRUE(fromZip) << fromZip.error().text();
    // The zip extractor always names its output from-zip.exe.
    EXPECT_EQ(fromZip->filename(), "from-zip.exe");
    EXPECT_EQ(readFile(*fromZip), c.expected);
    ASSERT_TRUE(fromTar) << fromTar.error().text();
    EXPECT_EQ(readFile(*fromTar), c.expected);
  }
  auto notZip = extractWindowsClientFromZip(archive("plain.bin", filler(2000)), out);
  ASSERT_FALSE(notZip);
  // A file that is not a zip fails at opening, with an "open zip: " prefix.
  EXPECT_TRUE(notZip.error().text().starts_with("open zip: "));
}

// An entry of exactly 64 KiB unpacks; one byte more is refused with file_too_large and nothing is
// left in out, for both engine and program extractors, in zip and tar.gz.
TEST_F(ArchiveTest, EntriesLargerThanTheLimitAreNotUnpacked) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  // Zeros pack small: an archive of a few hundred bytes that unpacks past the limit.
  const std::string atLimit = filler(kLimit, "engine");
  // 65537 zero bytes compress to under 4096 bytes, so the archive size says nothing about the
  // unpacked size.
  const std::string overLimit(kLimit + 1, '\0');
  const std::string app = appExecutableName();
  using Extract = std::function<base::Result<std::filesystem::path>(const std::filesystem::path&)>;
  struct Case {
    const char* what;
    std::string archiveName;
    std::string entryName;
    bool zip;
    Extract extract;
  };
  const Case cases[] = {
      {"engine zip", "engine.zip", "pkg/" + engineName, true,
       [&](const auto& path) { return extractCoreBinaryForEngine(path, out, engines::Engine::SingBox, kLimit); }},
      {"engine tar.gz", "engine.tar.gz", "pkg/" + engineName, false,
       [&](const auto& path) { return extractCoreBinaryForEngine(path, out, engines::Engine::SingBox, kLimit); }},
      {"engine DLL", "engine.zip", "pkg/wintun.dll", true,
       [&](const auto& path) { return extractZipBin(path, out, "wintun.dll", kLimit); }},
      {"program zip", "app.zip", "pkg/" + app, true,
       [&](const auto& path) { return extractWindowsClientFromZip(path, out, kLimit); }},
      {"program tar.gz", "app.tar.gz", "pkg/" + app, false,
       [&](const auto& path) { return extractClientFromTarGz(path, out, kLimit); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    // Packs one entry with this case's name into a zip or a tar.gz, depending on c.zip.
    auto pack = [&](const std::string& bytes) {
      std::vector<ArchiveEntry> entries{{c.entryName, bytes}};
      return archive(c.archiveName, c.zip ? testing::makeZip(entries) : testing::makeTarGz(entries));
    };
    auto fits = c.extract(pack(atLimit));
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(readFile(*fits), atLimit);
    // Removing the accepted file lets the later empty-folder check apply only to the refused
    // attempt.
    std::filesystem::remove(*fits);

    auto bomb = pack(overLimit);
    EXPECT_LT(std::filesystem::file_size(bomb), 4096u);
    auto refused = c.extract(bomb);
    ASSERT_FALSE(refused);
    // The 65536-byte limit appears in the message as "64 KiB".
    EXPECT_EQ(refused.error().text(), "archive entry \"" + c.entryName + "\" exceeds the 64 KiB limit");
    EXPECT_TRUE(refused.error().is(std::errc::file_too_large));
    EXPECT_TRUE(outFiles().empty());
  }
}

// looksLikeZip needs the four bytes "PK\x03\x04" at the start; three bytes, other magic bytes or a
// missing file all give false rather than an error.
TEST_F(ArchiveTest, LooksLikeZipNeedsFourBytesStartingWithPK) {
  EXPECT_TRUE(looksLikeZip(archive("a", "PK\x03\x04rest")));
  EXPECT_FALSE(looksLikeZip(archive("b", "PK\x03")));
  EXPECT_FALSE(looksLikeZip(archive("c", "MZ\x90\x00")));
  EXPECT_FALSE(looksLikeZip(home() / "absent"));
}

}  // namespace
}  // namespace tarnwick::update
