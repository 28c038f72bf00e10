#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/engines.h"
#include "paths/paths.h"
#include "shoes/group_key_internal.h"
#include "shoes/runtime_internal.h"
#include "support/sandbox.h"

namespace tarnwick::shoes {
namespace {

using testing::writeFile;

// Copies of the stand-in executable, each with its own answers.
class ShoesGroupKeyTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path stub(const std::filesystem::path& path, std::string_view behaviour) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(TARNWICK_SHOES_STUB, path, std::filesystem::copy_options::overwrite_existing);
    writeFile(path.string() + ".behaviour", behaviour);
    return path;
  }

  std::filesystem::path stub(std::string_view behaviour) {
    return stub(home() / "stubs" / ("stub" + std::to_string(count_++) + ".exe"), behaviour);
  }

 private:
  int count_ = 0;
};

struct ProbeCase {
  std::string name;
  std::vector<std::string> behaviours;  // one stand-in per entry, in candidate order
  std::string expected;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ShoesGroupKeyProbeTest : public ShoesGroupKeyTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ShoesGroupKeyProbeTest, FirstCandidateThatPrintsDecides) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& behaviour : GetParam().behaviours) candidates.push_back(stub(behaviour));
  // Room for a stand-in that starts slowly on a loaded machine; only the hanging case
  // waits the whole limit.
  EXPECT_EQ(shoesGroupKeyFrom(candidates, std::chrono::seconds(5)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ShoesGroupKeyProbeTest,
    ::testing::Values(
        ProbeCase{"OldVersion", {"version 0 shoes 0.3.2"}, "strategy"},
        ProbeCase{"EachOldVersion", {"version 0 v0.3.0"}, "strategy"},
        ProbeCase{"LastOldVersion", {"version 0 shoes 0.3.4 (abc)"}, "strategy"},
        ProbeCase{"NewerVersion", {"version 0 shoes 0.4.1"}, "type"}, ProbeCase{"NoCandidate", {}, "type"},
        ProbeCase{"FallsBackToDashVersion", {"version 1 unknown command\n--version 0 0.3.1"}, "strategy"},
        ProbeCase{"DashVersionTakenWhateverItsStatus", {"version 2 \n--version 1 0.3.3"}, "strategy"},
        ProbeCase{"SilentCandidateSkipped", {"version 0   ", "version 0 0.3.3"}, "strategy"},
        ProbeCase{"FirstPrintingCandidateWins", {"version 0 0.5.0", "version 0 0.3.3"}, "type"},
        ProbeCase{"WarningOnStandardErrorIgnored", {"version 0 shoes 0.4.1 >&2 config written for 0.3.2"}, "type"},
        ProbeCase{"CandidateThatOnlyWarnsSkipped", {"version 0 >&2 shoes 0.4.0", "version 0 0.3.0"}, "strategy"},
        ProbeCase{"DashVersionWarningIgnored",
                  {"version 1 >&2 unknown command 0.3.1\n--version 0 0.4.0 >&2 0.3.1 is deprecated"},
                  "type"},
        ProbeCase{"HangingCandidateGivenUp", {"version hang\n--version 0 0.9.9", "version 0 0.3.0"}, "strategy"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ShoesGroupKeyTest, CandidateThatCannotStartIsSkipped) {
  writeFile(home() / "not-a-program.exe", "plain text");
  EXPECT_EQ(shoesGroupKeyFrom({home() / "missing.exe", home() / "not-a-program.exe", stub("version 0 0.3.0")},
                              std::chrono::seconds(5)),
            "strategy");
}

TEST_F(ShoesGroupKeyTest, CandidatesAreTheBinFolderAndTheDesktopWhenUsable) {
  const std::string name = engines::executableName(engines::Engine::Shoes);
  auto bin = paths::BinDir();
  ASSERT_TRUE(bin);
  writeFile(*bin / name, "");
  std::filesystem::create_directories(home() / "Desktop" / name);
  auto candidates = shoesExecutableCandidates();
  EXPECT_TRUE(candidates.empty() || candidates.front().parent_path() != *bin);
  EXPECT_TRUE(candidates.empty() || candidates.front().parent_path() != home() / "Desktop");

  std::filesystem::remove(home() / "Desktop" / name);
  auto desktop = stub(home() / "Desktop" / name, "version 0 0.4.0");
  candidates = shoesExecutableCandidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), desktop);

  auto inBin = stub(*bin / name, "version 0 shoes 0.3.2");
  candidates = shoesExecutableCandidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], inBin);
  EXPECT_EQ(candidates[1], desktop);
  EXPECT_EQ(shoesGroupKey(), "strategy");

  // The key reaches the runtime file as the plain line the engine's check output names.
  writeFile(dataDir() / "config.json", R"({"outbounds":[]})");
  auto content = RenderRuntimeShoesConfig(dataDir() / "config.json", "", 9090, 7890, "s");
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_NE(content->find("\n  strategy: selector\n"), std::string::npos) << *content;

  writeFile(inBin.string() + ".behaviour", "version 0 shoes 0.5.0");
  content = RenderRuntimeShoesConfig(dataDir() / "config.json", "", 9090, 7890, "s");
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_NE(content->find("\n  type: selector\n"), std::string::npos) << *content;
}

}  // namespace
}  // namespace tarnwick::shoes
