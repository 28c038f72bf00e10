/*
 * Tests the engine installer end to end against a fake release service on loopback. Each test
 * publishes releases and assets to the fake, builds a ReleaseClient from options that reach only
 * that service, and runs an EngineInstaller on top of it. The installer downloads, checks and
 * places engines in the data folder's bin. CoreTest gives each test a sandbox, the bytes of a real
 * test program that stands in for the engine, the version the tests expect it to report, and a
 * temporary folder that can be inspected afterwards. BundledCoreTest adds a program folder so that
 * shipped copies can be found. The tests check results, files on disk, and the requests, hits and
 * pauses the service records.
 */
#include <gtest/gtest.h>

#include <functional>

#include "archives.h"
#include "engines/engines.h"
#include "fake_release_service.h"
#include "platform/environment.h"
#include "support/sandbox.h"
#include "update/engine_installer.h"
#include "update/engine_installer_internal.h"
#include "update/release_client_internal.h"

namespace tarnwick::update {
namespace {

using engines::Engine;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
using testing::ArchiveEntry;
using testing::FakeReleaseService;
using testing::filler;

// Executable names for the current platform, so the paths the tests check match where the
// installer puts the engines.
const std::string kSingBoxExe = engines::executableName(engines::Engine::SingBox);
const std::string kShoesExe = engines::executableName(engines::Engine::Shoes);

#ifdef _WIN32
// Platform parts of the asset names. The expected asset names are built from them, so the
// published zip is the one the installer picks on this build.
const std::string kKey = "windows-amd64";
const std::string kShoesKey = "x86_64-pc-windows-msvc";
#else
const std::string kKey = "linux-amd64";
const std::string kShoesKey = "x86_64-unknown-linux-gnu";
#endif

class CoreTest : public tarnwick::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    engineBytes = readFile(TARNWICK_FAKE_ENGINE);
    ASSERT_GT(engineBytes.size(), 1024u);
    platform::setEnvironmentVariable("FAKE_ENGINE_VERSION", "1.12.4");
    // Comes after the sandbox setup because home() belongs to it. TearDown resets it first, which
    // restores the temporary-folder variables before the sandbox goes away.
    temp.emplace(home() / "tmp");
  }
  void TearDown() override {
    temp.reset();
    platform::unsetEnvironmentVariable("FAKE_ENGINE_VERSION");
    SandboxedTest::TearDown();
  }

  // The updater of these tests; no engine is shipped beside its program.
  Options options() {
    Options result = service.options();
    // The program path is in a folder that does not exist, so no bundled copy can be found beside
    // it and every install has to download.
    result.programPath = [this]() -> base::Result<std::filesystem::path> { return home() / "nowhere" / "T.exe"; };
    return result;
  }

  std::filesystem::path bin() const { return dataDir() / "bin"; }

  // A sing-box release zip: the engine in a sub-folder with two DLL files.
  std::string singBoxZip(const std::string& version) {
    // The archive mirrors the release layout: everything sits under one versioned folder.
    std::string folder = "sing-box-" + version + "-" + kKey + "/";
    // LICENSE is included so tests can check that only the engine and DLL files end up in bin.
    return testing::makeZip({{folder + kSingBoxExe, engineBytes},
                             {folder + "libcronet.dll", "cronet " + version},
                             {folder + "LICENSE", "license"}});
  }

  // Serves release `tag` of sing-box as the latest (and in the list), zip asset with digest.
  void publishSingBox(const std::string& tag, bool withDigest = true) {
    // Drops the leading character of the tag, for example "v1.12.4" becomes "1.12.4". Tags must
    // therefore carry a one-character prefix.
    std::string version = tag.substr(1);
    auto asset = service.asset(tag, "sing-box-" + version + "-" + kKey + ".zip", singBoxZip(version), withDigest);
    // The "-legacy" zip is listed before the real one, so the installer has to choose by name and
    // not by position.
    auto legacy = service.asset(tag, "sing-box-" + version + "-" + kKey + "-legacy.zip", "legacy");
    // Only the "latest" endpoint is served. A request for the full release list gets the fake's
    // 404 "not here".
    service.setJson("/api/repos/SagerNet/sing-box/releases/latest", FakeReleaseService::release(tag, {legacy, asset}));
  }

  FakeReleaseService service;
  std::string engineBytes;
  std::optional<testing::ScopedTempFolder> temp;
};

TEST_F(CoreTest, UpdateInstallsTheVerifiedEngineAndItsDlls) {
  publishSingBox("v1.12.4");
  ReleaseClient client(options());
  EngineInstaller installer(client);
  bool stopped = false;
  // An empty channel is passed here. The lambda only records that the installer asked the running
  // engine to stop.
  auto installed = installer.UpdateCoreForEngine(Engine::SingBox, "", [&] { stopped = true; });
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, "1.12.4");
  EXPECT_TRUE(stopped);
  EXPECT_EQ(readFile(bin() / kSingBoxExe), engineBytes);
  EXPECT_EQ(readFile(bin() / "libcronet.dll"), "cronet 1.12.4");
  // Files other than the engine and its DLLs are not copied out of the archive.
  EXPECT_FALSE(std::filesystem::exists(bin() / "LICENSE"));
  EXPECT_TRUE(installer.CorePresentFor(Engine::SingBox));
  EXPECT_FALSE(installer.CorePresentFor(Engine::Shoes));
  EXPECT_EQ(installer.InstalledCoreVersionFor(Engine::SingBox), "1.12.4");
  // A name that matches no engine still yields the sing-box version here.
  EXPECT_EQ(installer.InstalledCoreVersionFor(engines::engineFromName("anything")), "1.12.4");
  // The stop callback is followed by a pause so the engine can let go of its file.
  EXPECT_EQ(service.pauses(), std::vector<std::chrono::milliseconds>{kStopSettleTime});
  // Nothing is left in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(home() / "tmp"));
}

TEST_F(CoreTest, CheckReportsTheChosenAssetPerChannel) {
  publishSingBox("v1.12.4");
  base::Json list = base::Json::array();
  // alpha.1 carries no sing-box asset, and alpha.0 is a draft (fourth argument), so the pre
  // channel must skip both and take beta.2 from its tar.gz.
  list.push_back(FakeReleaseService::release("v1.13.0-alpha.1", {service.asset("a", "notes.txt", "x")}, true));
  list.push_back(FakeReleaseService::release(
      "v1.13.0-alpha.0", {service.asset("b", "sing-box-1.13.0-alpha.0-" + kKey + ".zip", "zip")}, true, true));
  list.push_back(FakeReleaseService::release(
      "v1.13.0-beta.2", {service.asset("c", "sing-box-1.13.0-beta.2-" + kKey + ".tar.gz", "tgz")}, true));
  service.setJson("/api/repos/SagerNet/sing-box/releases", list);
  ReleaseClient client(options());
  EngineInstaller installer(client);

  // "nightly" is not a known channel and is reported as "stable", which uses the latest-release
  // endpoint.
  CoreCheck stable = installer.CheckCoreForEngine(Engine::SingBox, "nightly");
  ASSERT_TRUE(stable.status) << stable.status.error().text();
  EXPECT_EQ(stable.info.Channel, "stable");
  EXPECT_EQ(stable.info.Latest, "1.12.4");
  // Empty because nothing is installed in bin yet.
  EXPECT_EQ(stable.info.Installed, "");
  EXPECT_EQ(stable.info.AssetName, "sing-box-1.12.4-" + kKey + ".zip");
  EXPECT_EQ(stable.info.AssetURL, service.url("/dl/v1.12.4/sing-box-1.12.4-" + kKey + ".zip"));
  EXPECT_FALSE(stable.info.Integrity.sha256.empty());

  CoreCheck pre = installer.CheckCoreForEngine(Engine::SingBox, "pre");
  ASSERT_TRUE(pre.status) << pre.status.error().text();
  EXPECT_EQ(pre.info.Channel, "pre");
  EXPECT_EQ(pre.info.Latest, "1.13.0-beta.2");
  EXPECT_TRUE(pre.info.Prerelease);
  // Only the pre check asks for the list, and it asks once. The next line shows that the list was
  // also the last request made.
  EXPECT_EQ(service.hits("/api/repos/SagerNet/sing-box/releases"), 1);
  EXPECT_EQ(service.requests().back(), "/api/repos/SagerNet/sing-box/releases");

  // Nothing is served for the "fake/shoes" repository, so the check fails with the fake's 404
  // body. The channel is still filled in.
  CoreCheck shoes = installer.CheckCoreForEngine(Engine::Shoes, "pre");
  ASSERT_FALSE(shoes.status);
  EXPECT_EQ(shoes.info.Channel, "pre");
  EXPECT_EQ(shoes.status.error().text(), "github api http 404: not here");
}

TEST_F(CoreTest, ShoesComesFromItsOwnRepositoryAsTarGz) {
  // Shoes ships as a tar.gz whose single folder is named after the platform triple in kShoesKey.
  std::string tgz = testing::makeTarGz({{"shoes-" + kShoesKey + "/" + kShoesExe, engineBytes}});
  // The asset carries no digest. The sha256sum-style line in checksums.txt ("hash  name") is what
  // lets the installer verify it.
  auto asset = service.asset("v0.3.5", "shoes-" + kShoesKey + ".tar.gz", tgz, false);
  auto sums =
      service.asset("v0.3.5", "checksums.txt", testing::sha256Of(tgz) + "  shoes-" + kShoesKey + ".tar.gz\n", false);
  service.setJson("/api/repos/fake/shoes/releases/latest", FakeReleaseService::release("v0.3.5", {asset, sums}));
  platform::setEnvironmentVariable("FAKE_ENGINE_VERSION", "0.3.5");
  ReleaseClient client(options());
  EngineInstaller installer(client);
  // No stop callback is given here, so the default is used.
  auto installed = installer.UpdateCoreForEngine(Engine::Shoes, "stable");
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, "0.3.5");
  EXPECT_EQ(readFile(bin() / kShoesExe), engineBytes);
  EXPECT_EQ(installer.InstalledCoreVersionFor(Engine::Shoes), "0.3.5");
  EXPECT_EQ(installer.ResolvedCorePathFor(Engine::Shoes).value(), bin() / kShoesExe);
  EXPECT_EQ(service.hits("/dl/v0.3.5/checksums.txt"), 1);
}

TEST_F(CoreTest, UnverifiableOrBrokenDownloadsAreNeverInstalled) {
  // A working engine is already installed. Each failed case must leave these bytes untouched.
  writeFile(bin() / kSingBoxExe, engineBytes);
  const std::string zipName = "sing-box-1.12.5-" + kKey + ".zip";
  struct Case {
    const char* what;
    std::function<void()> publish;
    std::string errorPart;
  };
  const Case cases[] = {
      {"digest mismatch",
       [&] {
         auto asset = service.asset("v1.12.5", zipName, singBoxZip("1.12.5"));
         // Replaces the published digest with a different value, so the downloaded bytes cannot
         // match it.
         asset["digest"] = "sha256:" + std::string(64, '0');
         service.setJson("/api/repos/SagerNet/sing-box/releases/latest",
                         FakeReleaseService::release("v1.12.5", {asset}));
       },
       zipName + ": sha256 mismatch"},
      {"no digest published",
       [&] {
         auto asset = service.asset("v1.12.5", zipName, singBoxZip("1.12.5"), false);
         service.setJson("/api/repos/SagerNet/sing-box/releases/latest",
                         FakeReleaseService::release("v1.12.5", {asset}));
       },
       zipName + ": the release publishes no sha256 digest for it"},
      {"checksum file without the asset",
       [&] {
         auto asset = service.asset("v1.12.5", zipName, singBoxZip("1.12.5"), false);
         // The checksum file names only other.zip, so the engine's zip is still left without a
         // digest.
         auto sums = service.asset("v1.12.5", "sha256sum.txt", std::string(64, 'a') + "  other.zip\n", false);
         service.setJson("/api/repos/SagerNet/sing-box/releases/latest",
                         FakeReleaseService::release("v1.12.5", {asset, sums}));
       },
       zipName + ": the release publishes no sha256 digest for it"},
      {"engine that does not answer version",
       [&] {
         // The noise makes the download large enough to pass the 1024-byte minimum, so the failure
         // comes from running the file.
         std::string zip = testing::makeZip({{"x/" + kSingBoxExe, "not a program" + testing::noise(4096)}});
         auto asset = service.asset("v1.12.5", zipName, zip);
         service.setJson("/api/repos/SagerNet/sing-box/releases/latest",
                         FakeReleaseService::release("v1.12.5", {asset}));
       },
       "does not answer version"},
      {"archive without the engine",
       [&] {
         // A zip of noise large enough to download, but without the engine inside.
         auto asset = service.asset("v1.12.5", zipName, testing::makeZip({{"x/README", testing::noise(2048)}}));
         service.setJson("/api/repos/SagerNet/sing-box/releases/latest",
                         FakeReleaseService::release("v1.12.5", {asset}));
       },
       kSingBoxExe + " not found in zip"},
  };
  // One service serves every case. Each publish overwrites the latest-release reply, and a fresh
  // client and installer are made each time.
  for (const Case& c : cases) {
    c.publish();
    ReleaseClient client(options());
    EngineInstaller installer(client);
    bool stopped = false;
    auto result = installer.UpdateCoreForEngine(Engine::SingBox, "stable", [&] { stopped = true; });
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().text().find(c.errorPart), std::string::npos) << c.what << ": " << result.error().text();
    // The running engine is never asked to stop when the download or its checks fail.
    EXPECT_FALSE(stopped) << c.what;
    EXPECT_EQ(readFile(bin() / kSingBoxExe), engineBytes) << c.what;
    // No DLL from the archive reaches bin when the install fails.
    EXPECT_FALSE(std::filesystem::exists(bin() / "libcronet.dll")) << c.what;
  }
}

TEST_F(CoreTest, OversizedArchivesAndEnginesAreNeverInstalled) {
  writeFile(bin() / kSingBoxExe, engineBytes);
  publishSingBox("v1.12.5");
  // Rebuilds the published zip to learn its size. Each case sets one limit one byte below the real
  // size.
  const std::uint64_t zipSize = singBoxZip("1.12.5").size();
  struct Case {
    const char* what;
    std::function<void(DownloadLimits&)> limit;
    std::string error;
  };
  const Case cases[] = {
      {"archive", [&](DownloadLimits& limits) { limits.programBytes = zipSize - 1; },
       "download exceeds the " + sizeText(zipSize - 1) + " limit"},
      {"engine inside", [&](DownloadLimits& limits) { limits.archiveEntryBytes = engineBytes.size() - 1; },
       "archive entry \"sing-box-1.12.5-" + kKey + "/" + kSingBoxExe + "\" exceeds the " +
           sizeText(engineBytes.size() - 1) + " limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options limited = options();
    c.limit(limited.limits);
    ReleaseClient client(limited);
    EngineInstaller installer(client);
    bool stopped = false;
    auto result = installer.UpdateCoreForEngine(Engine::SingBox, "stable", [&] { stopped = true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(readFile(bin() / kSingBoxExe), engineBytes);
    // Failed downloads and extractions leave nothing in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(home() / "tmp"));
  }
  // The same release within the limits.
  Options roomy = options();
  // A limit equal to the real size passes: 1 byte under fails above, exactly the size succeeds
  // here.
  roomy.limits.programBytes = zipSize;
  roomy.limits.archiveEntryBytes = engineBytes.size();
  ReleaseClient client(roomy);
  EngineInstaller installer(client);
  // An empty callback is accepted when there is no running engine to stop.
  auto installed = installer.UpdateCoreForEngine(Engine::SingBox, "stable", {});
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, "1.12.5");
}

TEST_F(CoreTest, EnsureFallsBackToStableOnlyFromThePreChannel) {
  publishSingBox("v1.12.4");
  base::Json list = base::Json::array();
  // The pre-release's archive is gone (404), so its download fails.
  base::Json broken = {{"name", "sing-box-1.13.0-beta.1-" + kKey + ".zip"},
                       {"browser_download_url", service.url("/dl/gone.zip")},
                       {"digest", "sha256:" + std::string(64, 'a')}};
  // The pre channel's only release is the broken beta.
  list.push_back(FakeReleaseService::release("v1.13.0-beta.1", {broken}, true));
  service.setJson("/api/repos/SagerNet/sing-box/releases", list);

  {
    ReleaseClient client(options());
    EngineInstaller installer(client);
    std::vector<std::string> steps;
    // The steps are: looking for a bundled copy, downloading, then falling back to stable after
    // the pre download failed.
    auto version =
        installer.EnsureCoreForEngine(Engine::SingBox, "pre", [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ(*version, "1.12.4");
    EXPECT_EQ(steps, (std::vector<std::string>{"bundle", "downloading", "fallback-stable"}));
    // Two hits: the download is tried twice, and no mirrors are configured.
    EXPECT_EQ(service.hits("/dl/gone.zip"), 2);
    // Present now: the next call only asks the engine.
    steps.clear();
    EXPECT_EQ(
        installer.EnsureCoreForEngine(Engine::SingBox, "pre", [&](std::string_view step) { steps.emplace_back(step); }),
        "1.12.4");
    EXPECT_TRUE(steps.empty());
  }

  // Removes the installed engine and breaks the stable archive as well, so the next call can
  // neither find nor download an engine.
  std::filesystem::remove_all(bin());
  service.set("/dl/v1.12.4/sing-box-1.12.4-" + kKey + ".zip", {404, "gone"});
  ReleaseClient client(options());
  EngineInstaller installer(client);
  // The channel is empty, not "pre", so there is no stable fallback and the download error is
  // returned inside the message checked below.
  auto failed = installer.EnsureCoreForEngine(Engine::SingBox, "");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("no local core and download failed: download http 404 (network"))
      << failed.error().text();
  EXPECT_FALSE(installer.CorePresentFor(Engine::SingBox));
}

class BundledCoreTest : public CoreTest {
 protected:
  // Puts a program file in an app folder under home, so findBundledBinary has a real folder to
  // search next to.
  void SetUp() override {
    CoreTest::SetUp();
    appFolder = home() / "app";
    // Qualified because the member `options` below hides CoreTest::options().
    options = CoreTest::options();
    options.programPath = [this]() -> base::Result<std::filesystem::path> { return appFolder / "Tarnwick.exe"; };
    writeFile(appFolder / "Tarnwick.exe", "program");
  }
  std::filesystem::path appFolder;
  Options options;
};

TEST_F(BundledCoreTest, ShippedEngineIsInstalledWithItsDllsAndThenRemoved) {
  writeFile(appFolder / "core" / kSingBoxExe, engineBytes);
  writeFile(appFolder / "core" / "libcronet.dll", "cronet");
  // The uppercase extension checks that DLL matching ignores case.
  writeFile(appFolder / "core" / "sing-helper.DLL", "helper");
  writeFile(appFolder / "core" / "other.dll", "other");
  writeFile(appFolder / "core" / "readme.txt", "readme");
  ReleaseClient client(options);
  EngineInstaller installer(client);
  // The "core" sub-folder of the program's folder is one of the places searched.
  EXPECT_EQ(findBundledBinary(client, kSingBoxExe).value(), appFolder / "core" / kSingBoxExe);
  EXPECT_TRUE(installer.InstallBundledCore());
  EXPECT_EQ(readFile(bin() / kSingBoxExe), engineBytes);
  // Every DLL beside the shipped engine is copied to bin, including other.dll, but readme.txt is
  // not.
  EXPECT_EQ(readFile(bin() / "other.dll"), "other");
  EXPECT_FALSE(std::filesystem::exists(bin() / "readme.txt"));
  // The shipped copy and its sing-box DLLs are gone; unrelated files stay.
  EXPECT_FALSE(std::filesystem::exists(appFolder / "core" / kSingBoxExe));
  EXPECT_FALSE(std::filesystem::exists(appFolder / "core" / "libcronet.dll"));
  EXPECT_FALSE(std::filesystem::exists(appFolder / "core" / "sing-helper.DLL"));
  EXPECT_TRUE(std::filesystem::exists(appFolder / "core" / "other.dll"));
  // The second call returns false because the shipped copy was removed by the first one.
  EXPECT_FALSE(installer.InstallBundledCore());
}

TEST_F(BundledCoreTest, AShippedCopyBesideAnInstalledEngineIsDeletedAtStart) {
  // filler(2000) makes the installed engine larger than 1024 bytes, so it counts as present.
  writeFile(bin() / kSingBoxExe, "installed" + filler(2000));
  writeFile(appFolder / kSingBoxExe, engineBytes);
  writeFile(appFolder / "cronet.dll", "c");
  ReleaseClient client(options);
  EngineInstaller installer(client);
  // Returns false because nothing is installed: the installed engine wins, and the shipped copy
  // and its DLL are deleted.
  EXPECT_FALSE(installer.InstallBundledCore());
  EXPECT_FALSE(std::filesystem::exists(appFolder / kSingBoxExe));
  EXPECT_FALSE(std::filesystem::exists(appFolder / "cronet.dll"));
  EXPECT_EQ(readFile(bin() / kSingBoxExe), "installed" + filler(2000));
}

TEST_F(BundledCoreTest, OnlyCopiesLargerThan1024BytesInTheKnownPlacesCount) {
  // Exactly 1024 bytes does not count, because a copy must be larger. The empty file in bin and
  // the folder in core do not count either.
  writeFile(appFolder / kSingBoxExe, filler(1024));
  writeFile(appFolder / "bin" / kSingBoxExe, "");
  std::filesystem::create_directories(appFolder / "core" / kSingBoxExe);  // a folder
  ReleaseClient client(options);
  EngineInstaller installer(client);
  auto none = findBundledBinary(client, kSingBoxExe);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "bundled " + kSingBoxExe + " not found next to app");
  EXPECT_FALSE(installer.InstallBundledCore());
  // A copy that is not counted is also not deleted.
  EXPECT_TRUE(std::filesystem::exists(appFolder / kSingBoxExe));

  // Three levels up (an application bundle's layout) is the last place looked at.
  writeFile(home() / kSingBoxExe, filler(1025));
  Options deep = options;
  // The program sits in a/b/c, so home is three levels above the program's folder: c, then b, then
  // a, then home.
  deep.programPath = [this]() -> base::Result<std::filesystem::path> { return home() / "a" / "b" / "c" / "T.exe"; };
  ReleaseClient deeper(deep);
  EXPECT_EQ(findBundledBinary(deeper, kSingBoxExe).value(), home() / kSingBoxExe);
}

TEST_F(CoreTest, ShoesIsAlsoFoundOnTheDesktopAndTheSearchPath) {
  ReleaseClient client(options());
  EngineInstaller installer(client);
  auto missing = installer.ResolvedCorePathFor(Engine::Shoes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "shoes binary not found");
  // sing-box is looked for only in the data folder, and its error text says so.
  EXPECT_EQ(installer.ResolvedCorePathFor(Engine::SingBox).error().text(), "core binary not found in data dir");
  EXPECT_EQ(installer.InstalledCoreVersionFor(Engine::Shoes), "");

  auto onPath = home() / "tools";
  writeFile(onPath / kShoesExe, engineBytes);
  // The file is made executable for its owner so that a search of PATH accepts it.
  std::filesystem::permissions(onPath / kShoesExe, std::filesystem::perms::owner_all);
  // PATH is restored right after the lookup, before any ASSERT that could end the test with PATH
  // still changed.
  auto savedPath = platform::environmentVariable("PATH").value_or("");
  platform::setEnvironmentVariable("PATH", onPath.string());
  auto found = installer.ResolvedCorePathFor(Engine::Shoes);
  platform::setEnvironmentVariable("PATH", savedPath);
  ASSERT_TRUE(found) << found.error().text();
  // Compared in canonical form because the found path may be spelled differently from the one
  // written.
  EXPECT_EQ(std::filesystem::canonical(*found), std::filesystem::canonical(onPath / kShoesExe));

  // PATH has been restored by now, so this copy is found through the Desktop folder under home.
  writeFile(home() / "Desktop" / kShoesExe, engineBytes);
  EXPECT_EQ(installer.ResolvedCorePathFor(Engine::Shoes).value(), home() / "Desktop" / kShoesExe);
}

}  // namespace
}  // namespace tarnwick::update
