/*
 * Tests the program's self-update against a FakeReleaseService. CheckApp reads the latest release
 * from the service and reports the chosen asset, while ApplyAppUpdate downloads it, checks its
 * sha256, unpacks it and then hands over to a replacement step, calling the stop callback. Each
 * test builds its own UpdateServices from service.options() and overrides the repository,
 * programPath or size limits. The failure tests assert that home/tmp is empty, the program is
 * unchanged, no update script exists and the callback never ran. The hand-over test runs the probe
 * program built in two flavours and waits for the new flavour to report that it started.
 */
#include <gtest/gtest.h>

#include "archives.h"
#include "fake_release_service.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/sandbox.h"
#include "update/archive_internal.h"
#include "update/handover.h"
#include "update/update.h"

namespace tarnwick::update {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
using testing::FakeReleaseService;
using testing::filler;

#ifdef _WIN32
// kKey is the os-arch fragment that release asset names carry on this platform, and kExe is the
// executable suffix.
const std::string kKey = "windows-amd64";
const std::string kExe = ".exe";
#else
const std::string kKey = "linux-amd64";
const std::string kExe = "";
#endif

class AppUpdateTest : public tarnwick::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The tests require that this folder is empty after each ApplyAppUpdate, whether it succeeded
    // or failed.
    temp.emplace(home() / "tmp");
  }
  void TearDown() override {
    // Resetting before the base TearDown destroys the ScopedTempFolder while the sandboxed home
    // still exists.
    temp.reset();
    SandboxedTest::TearDown();
  }
  FakeReleaseService service;
  std::optional<testing::ScopedTempFolder> temp;
};

// With no repository configured, CheckApp answers "manual" with the current version and sends no
// request to the service.
TEST_F(AppUpdateTest, CheckWithoutARepositoryAsksNothing) {
  Options options = service.options();
  options.endpoints.appReleaseRepository = "";
  UpdateServices updates(options);
  AppUpdater& updater = updates.app();
  AppCheckResult result = updater.CheckApp();
  EXPECT_EQ(result.Message, "manual");
  EXPECT_EQ(result.Current, "0.2.48");
  EXPECT_FALSE(result.HasUpdate);
  EXPECT_TRUE(service.requests().empty());
}

// Of the three assets, the -full.zip is chosen and IsZip is set; the digest comes from what the
// service publishes for that asset.
TEST_F(AppUpdateTest, CheckReportsTheNewerReleaseAndItsArchive) {
  auto full = service.asset("v0.3.0", "tarnwick-0.3.0-" + kKey + "-full.zip", filler(2000));
  auto plain = service.asset("v0.3.0", "tarnwick-0.3.0-" + kKey + ".zip", filler(2000));
  auto exe = service.asset("v0.3.0", "tarnwick-0.3.0-" + kKey + kExe, filler(2000));
  service.setJson("/api/repos/fake/tarnwick/releases/latest",
                  FakeReleaseService::release("v0.3.0", {exe, plain, full}));
  UpdateServices updates(service.options());
  AppUpdater& updater = updates.app();
  AppCheckResult result = updater.CheckApp();
  EXPECT_EQ(result.Message, "");
  EXPECT_EQ(result.Current, "0.2.48");
  EXPECT_EQ(result.Latest, "0.3.0");
  EXPECT_TRUE(result.HasUpdate);
  EXPECT_TRUE(result.IsZip);
  EXPECT_EQ(result.DownloadURL, service.url("/dl/v0.3.0/tarnwick-0.3.0-" + kKey + "-full.zip"));
  EXPECT_EQ(result.Integrity.sha256, testing::sha256Of(filler(2000)));

  // The same version as the current one gives no update and no download URL.
  service.setJson("/api/repos/fake/tarnwick/releases/latest", FakeReleaseService::release("v0.2.48", {}));
  AppCheckResult same = updater.CheckApp();
  EXPECT_FALSE(same.HasUpdate);
  EXPECT_EQ(same.DownloadURL, "");

  service.set("/api/repos/fake/tarnwick/releases/latest", {404, "{\"message\": \"Not Found\"}"});
  // A non-200 reply puts the status and the body into Message.
  EXPECT_EQ(updater.CheckApp().Message, "github api http 404: {\"message\": \"Not Found\"}");
}

TEST_F(AppUpdateTest, FailuresBeforeTheHandOverLeaveNothingBehind) {
  auto program = home() / "app" / ("tarnwick" + kExe);
  writeFile(program, "old program");
  Options options = service.options();
  options.programPath = [&]() -> base::Result<std::filesystem::path> { return program; };
  UpdateServices updates(options);
  AppUpdater& updater = updates.app();
  std::string zipWithoutProgram = testing::makeZip({{"docs/readme.txt", testing::noise(3000)}});
  service.set("/dl/app.zip", {200, zipWithoutProgram});
  service.set("/dl/app.bin", {200, filler(3000)});
  // Each case gives a label, the URL, the integrity data and the expected start of the error text.
  struct Case {
    const char* what;
    std::string url;
    AssetIntegrity integrity;
    std::string error;
  };
  // The cases fail at successive stages: no URL, HTTP 404, no digest, wrong digest, and a zip
  // holding no program; the zip case expects "Tarnwick.exe" in the message on every platform.
  const Case cases[] = {
      {"no url", "", {}, "no download url"},
      {"download fails", service.url("/dl/none"), {"app", testing::sha256Of("x"), {}}, "download: download http 404"},
      {"no digest",
       service.url("/dl/app.bin"),
       {"app.bin", "", {}},
       "app.bin: the release publishes no sha256 digest for it; not installed"},
      {"digest mismatch",
       service.url("/dl/app.bin"),
       {"app.bin", std::string(64, 'e'), {}},
       "app.bin: sha256 mismatch"},
      {"zip without the program",
       service.url("/dl/app.zip"),
       {"app.zip", testing::sha256Of(zipWithoutProgram), {}},
       "zip has no Tarnwick.exe"},
  };
  for (const Case& c : cases) {
    bool called = false;
    auto result = updater.ApplyAppUpdate(c.url, false, c.integrity, [&] { called = true; });
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.what << ": " << result.error().text();
    EXPECT_FALSE(called) << c.what;
    // The empty home/tmp shows that the download and unpack folder is removed on every failure
    // path.
    EXPECT_TRUE(std::filesystem::is_empty(home() / "tmp")) << c.what;
    EXPECT_EQ(readFile(program), "old program") << c.what;
    // No update script was written beside the program, so nothing was handed over.
    EXPECT_FALSE(std::filesystem::exists(home() / "app" / std::string(kUpdateScriptName))) << c.what;
  }
}

// A download limit one byte below the zip's size stops the download, and an entry limit of 2999
// stops unpacking the 3000-byte program; the first message formats the limit with sizeText, the
// second writes it in bytes.
TEST_F(AppUpdateTest, OversizedDownloadsAndProgramsAreRefusedBeforeTheHandOver) {
  auto program = home() / "app" / ("tarnwick" + kExe);
  writeFile(program, "old program");
  std::string entryName = "pkg/" + appExecutableName();
  std::string zip = testing::makeZip({{entryName, testing::noise(3000)}});
  service.set("/dl/app.zip", {200, zip});
  struct Case {
    const char* what;
    std::uint64_t downloadLimit;
    std::uint64_t entryLimit;
    std::string error;
  };
  const Case cases[] = {
      {"download", zip.size() - 1, 3000, "download: download exceeds the " + sizeText(zip.size() - 1) + " limit"},
      {"program inside", zip.size(), 2999, "archive entry \"" + entryName + "\" exceeds the 2999 bytes limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options options = service.options();
    options.programPath = [&]() -> base::Result<std::filesystem::path> { return program; };
    // programBytes caps the downloaded file and archiveEntryBytes caps each unpacked entry.
    options.limits.programBytes = c.downloadLimit;
    options.limits.archiveEntryBytes = c.entryLimit;
    UpdateServices updates(options);
    AppUpdater& updater = updates.app();
    bool called = false;
    auto result = updater.ApplyAppUpdate(service.url("/dl/app.zip"), true, {"app.zip", testing::sha256Of(zip), {}},
                                         [&] { called = true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_FALSE(called);
    EXPECT_TRUE(std::filesystem::is_empty(home() / "tmp"));
    EXPECT_EQ(readFile(program), "old program");
  }
}

// The real hand-over: a probe program updates itself from the fake service, ends, and
// the new build starts in its place. On Windows the batch script does the replacing
// (in a folder whose name is full of batch syntax); on Linux a detached shell.
TEST_F(AppUpdateTest, ProgramReplacesItselfAndTheNewVersionStarts) {
  const std::string newBytes = readFile(TARNWICK_PROBE_NEW);
  // Guards against a missing or empty probe build before it is served as the release asset.
  ASSERT_GT(newBytes.size(), 1024u);
  auto asset = service.asset("v9.0.0", "tarnwick-9.0.0-" + kKey + kExe, newBytes);

  // The folder name holds spaces, parentheses and the batch characters & ^ ! ; , =, so the
  // hand-over must keep the path quoted.
  auto folder = home() / "Program Files (x86) & more ^ !odd! ;,=" / "app";
  auto program = folder / ("tarnwick" + kExe);
  writeFile(program, readFile(TARNWICK_PROBE_OLD));
  // owner_all makes the copied probe executable on Linux.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto reports = home() / "reports";
  std::filesystem::create_directories(reports);

  platform::setEnvironmentVariable("TARNWICK_PROBE_REPORT", reports.string());
  platform::setEnvironmentVariable("TARNWICK_PROBE_URL", asset["browser_download_url"].get<std::string>());
  platform::setEnvironmentVariable("TARNWICK_PROBE_SHA256", testing::sha256Of(newBytes));
  // The probe reads these variables when it starts; URL and digest are unset right after it exits,
  // but the report folder stays set because the new build writes ran-new later.
  auto run = platform::runProcess({program, {}}, 60s);
  platform::unsetEnvironmentVariable("TARNWICK_PROBE_URL");
  platform::unsetEnvironmentVariable("TARNWICK_PROBE_SHA256");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exitCode, 0) << run->output;
  EXPECT_EQ(readFile(reports / "handover"), "ok");
  EXPECT_TRUE(std::filesystem::exists(reports / "ran-old"));

  // The new build starts only after the old one has ended, outside this process, so the test polls
  // for up to 30 seconds.
  bool started = tarnwick::testing::waitFor([&] { return std::filesystem::exists(reports / "ran-new"); }, 30s);
  ASSERT_TRUE(started) << "the new version did not start";
  EXPECT_EQ(readFile(program), newBytes);
  EXPECT_TRUE(tarnwick::testing::waitFor([&] { return std::filesystem::is_empty(home() / "tmp"); }, 10s))
      << "the temporary folder was left behind";
  EXPECT_TRUE(tarnwick::testing::waitFor(
      [&] { return !std::filesystem::exists(folder / std::string(kUpdateScriptName)); }, 10s))
      << "the update script was left behind";
  // The folder must hold only the program afterwards, with no new file, backup or script left next
  // to it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{program.filename().string()});
  platform::unsetEnvironmentVariable("TARNWICK_PROBE_REPORT");
}

}  // namespace
}  // namespace tarnwick::update
