/*
 * Tests the executable search against a sandboxed home where PATH is narrowed to a single folder.
 * Copies placed in the installed folder, on the desktop and on the search path must come back in
 * that order and tagged with their location. An option limits the search to the installed folder.
 * Empty files and folders with the engine's name are skipped, and SingBox is never looked for on
 * the desktop. SetUp saves PATH before replacing it, and TearDown puts it back.
 */
#include "engines/executable_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/files.h"
#include "platform/environment.h"
#include "support/sandbox.h"

namespace tarnwick::engines {
namespace {

// A sandboxed home with the search path narrowed to one folder of it, put back afterwards.
class ExecutableSearchTest : public tarnwick::testing::SandboxedTest {
 protected:
  // The sandbox is set up before home() is used. PATH is saved before it is replaced, and its
  // folder is created first so the narrowed PATH names an existing folder.
  void SetUp() override {
    SandboxedTest::SetUp();
    savedPath_ = platform::environmentVariable("PATH");
    std::filesystem::create_directories(searchFolder());
    platform::setEnvironmentVariable("PATH", base::pathToUtf8(searchFolder()));
  }
  void TearDown() override {
    // A PATH that was unset at the start is unset again rather than left as an empty value.
    if (savedPath_) {
      platform::setEnvironmentVariable("PATH", *savedPath_);
    } else {
      platform::unsetEnvironmentVariable("PATH");
    }
    SandboxedTest::TearDown();
  }

  std::filesystem::path searchFolder() const { return home() / "tools"; }
  // The data directory's bin folder is the one the test expects to be reported as
  // Location::InstalledFolder.
  std::filesystem::path bin() const { return dataDir() / "bin"; }
  std::filesystem::path desktop() const { return home() / "Desktop"; }

  // An executable file named `name` in `folder`; empty when `bytes` is.
  static std::filesystem::path place(const std::filesystem::path& folder, const std::string& name,
                                     std::string_view bytes = "engine") {
    auto path = folder / name;
    tarnwick::testing::writeFile(path, bytes);
    // Sets the owner's read, write and execute bits and replaces any other mode bits.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

 private:
  // Holds nullopt when PATH was not set at SetUp.
  std::optional<std::string> savedPath_;
};

// Reduces the results to their paths, so each expectation compares a whole ordered list.
std::vector<std::filesystem::path> pathsOf(const std::vector<FoundExecutable>& found) {
  std::vector<std::filesystem::path> paths;
  for (const auto& one : found) paths.push_back(one.path);
  return paths;
}

TEST_F(ExecutableSearchTest, FindsEveryUsableCopyInTheOrderTheyArePreferred) {
  const std::string shoes = executableName(Engine::Shoes);
  auto onPath = place(searchFolder(), shoes);
  auto onDesktop = place(desktop(), shoes);
  auto inBin = place(bin(), shoes);

  auto found = findExecutables(Engine::Shoes);
  // The results are ranked by preference (installed folder, then desktop, then PATH), not by the
  // order in which the copies were placed.
  EXPECT_EQ(pathsOf(found), (std::vector<std::filesystem::path>{inBin, onDesktop, onPath}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].location, Location::InstalledFolder);
  EXPECT_EQ(found[1].location, Location::Desktop);
  EXPECT_EQ(found[2].location, Location::SearchPath);

  // Only the installed folder when asked so.
  EXPECT_EQ(pathsOf(findExecutables(Engine::Shoes, {.beyondInstalledFolder = false})),
            (std::vector<std::filesystem::path>{inBin}));

  // Empty files and folders by the name are passed over.
  place(bin(), shoes, "");
  // Swaps the desktop copy for a folder of the same name.
  std::filesystem::remove(onDesktop);
  std::filesystem::create_directories(onDesktop);
  // The bin copy was overwritten as empty above, so only the copy on PATH is left.
  EXPECT_EQ(pathsOf(findExecutables(Engine::Shoes)), (std::vector<std::filesystem::path>{onPath}));
}

TEST_F(ExecutableSearchTest, SingBoxIsNotLookedForOnTheDesktop) {
  const std::string singBox = executableName(Engine::SingBox);
  place(desktop(), singBox);
  // The SingBox copy on the desktop alone gives no result.
  EXPECT_TRUE(findExecutables(Engine::SingBox).empty());
  auto onPath = place(searchFolder(), singBox);
  EXPECT_EQ(pathsOf(findExecutables(Engine::SingBox)), (std::vector<std::filesystem::path>{onPath}));
}

}  // namespace
}  // namespace tarnwick::engines
