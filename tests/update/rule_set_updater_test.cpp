/*
 * Tests the geo rule-set update against a fake release service: each test sets replies for the two
 * rule-set paths, builds UpdateServices from the service's options and calls UpdateGeoRules on its
 * rule-set updater. The fixture seeds both files with old contents so a test can tell replaced
 * files from kept ones. Every check also asserts that no .tmp file is left next to a target.
 */
#include <gtest/gtest.h>

#include "fake_release_service.h"
#include "support/sandbox.h"
#include "update/update.h"

namespace tarnwick::update {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
using testing::FakeReleaseService;
using testing::filler;

// The tests set replies only for these two paths and expect success, so these are the paths the
// updater asks for.
const std::string kGeositePath = "/raw/SagerNet/sing-geosite/rule-set/geosite-cn.srs";
const std::string kGeoipPath = "/raw/SagerNet/sing-geoip/rule-set/geoip-cn.srs";

class GeoRulesTest : public tarnwick::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    folder = dataDir() / "rule-set";
    // Known old contents, so a failed update can be shown to keep the file as it was.
    writeFile(folder / "geosite-cn.srs", "old geosite");
    writeFile(folder / "geoip-cn.srs", "old geoip");
  }
  std::filesystem::path folder;
  FakeReleaseService service;
};

TEST_F(GeoRulesTest, BothRuleSetsAreReplaced) {
  service.set(kGeositePath, {200, filler(3000, "SRS\x01site")});
  service.set(kGeoipPath, {200, filler(2000, "SRS\x01ip")});
  UpdateServices updates(service.options());
  RuleSetUpdater& updater = updates.ruleSets();
  ASSERT_TRUE(updater.UpdateGeoRules());
  EXPECT_EQ(readFile(folder / "geosite-cn.srs"), filler(3000, "SRS\x01site"));
  EXPECT_EQ(readFile(folder / "geoip-cn.srs"), filler(2000, "SRS\x01ip"));
  EXPECT_FALSE(std::filesystem::exists(folder / "geosite-cn.srs.tmp"));
  EXPECT_FALSE(std::filesystem::exists(folder / "geoip-cn.srs.tmp"));
}

TEST_F(GeoRulesTest, FailuresStopTheUpdateAndKeepWhatIsThere) {
  struct Case {
    const char* what;
    FakeReleaseService::Reply geosite;
    FakeReleaseService::Reply geoip;
    std::string error;
    // geositeNew says whether the first file should hold the new body after the failure, as when
    // only the second download fails.
    bool geositeNew;
  };
  const Case cases[] = {
      {"63 bytes",
       {200, filler(63, "SRS")},
       {200, filler(2000, "SRS")},
       "geosite-cn.srs: download too small (63 bytes) (network slow/blocked? try proxy or manual install of sing-box)",
       false},
      {"not a rule set",
       {200, filler(2000, "<html>")},
       {200, filler(2000, "SRS")},
       "geosite-cn.srs: not a rule-set file",
       false},
      {"second fails",
       {200, filler(2000, "SRS-new")},
       {404, "missing"},
       "geoip-cn.srs: download http 404 (network slow/blocked? try proxy or manual install of sing-box)",
       true},
  };
  // The geosite file is rewritten before each case because a case where only geoip fails leaves it
  // replaced; no case changes geoip, so it needs no reset.
  for (const Case& c : cases) {
    writeFile(folder / "geosite-cn.srs", "old geosite");
    service.set(kGeositePath, c.geosite);
    service.set(kGeoipPath, c.geoip);
    UpdateServices updates(service.options());
    RuleSetUpdater& updater = updates.ruleSets();
    auto result = updater.UpdateGeoRules();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().text(), c.error) << c.what;
    // A first file that passed is kept even though the second failed, while a geosite failure
    // stops before geoip is touched.
    EXPECT_EQ(readFile(folder / "geosite-cn.srs"), c.geositeNew ? c.geosite.body : "old geosite") << c.what;
    EXPECT_EQ(readFile(folder / "geoip-cn.srs"), "old geoip") << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder / "geosite-cn.srs.tmp")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder / "geoip-cn.srs.tmp")) << c.what;
  }
}

TEST_F(GeoRulesTest, RuleSetsHaveTheirOwnSizeLimit) {
  Options options = service.options();
  // Set on a copy of the service options, so only the UpdateServices built from options below see
  // the 2048-byte limit.
  options.limits.ruleSetBytes = 2048;
  service.set(kGeoipPath, {200, filler(2048, "SRS\x01ip")});
  // One byte over the limit and one mebibyte both fail with the same message, with 2048 bytes
  // shown as 2 KiB.
  for (std::size_t size : {std::size_t{2049}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    service.set(kGeositePath, {200, filler(size, "SRS\x01site")});
    int before = service.hits(kGeositePath);
    UpdateServices updates(options);
    RuleSetUpdater& updater = updates.ruleSets();
    auto result = updater.UpdateGeoRules();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "geosite-cn.srs: download exceeds the 2 KiB limit");
    // Exactly one request per run, so an oversized reply is not retried.
    EXPECT_EQ(service.hits(kGeositePath), before + 1);
    EXPECT_EQ(readFile(folder / "geosite-cn.srs"), "old geosite");
    EXPECT_FALSE(std::filesystem::exists(folder / "geosite-cn.srs.tmp"));
  }

  // Exactly 2048 bytes is accepted, so the limit is inclusive; geoip was set to that size above.
  service.set(kGeositePath, {200, filler(2048, "SRS\x01site")});
  UpdateServices updates(options);
  RuleSetUpdater& updater = updates.ruleSets();
  ASSERT_TRUE(updater.UpdateGeoRules());
  EXPECT_EQ(readFile(folder / "geosite-cn.srs"), filler(2048, "SRS\x01site"));
  EXPECT_EQ(readFile(folder / "geoip-cn.srs"), filler(2048, "SRS\x01ip"));
}

}  // namespace
}  // namespace tarnwick::update
