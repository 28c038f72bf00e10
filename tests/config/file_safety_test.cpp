#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "config/file_lock.h"
#include "config/nodes.h"
#include "large_config.h"
#include "support/json.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

namespace tarnwick::config {
namespace {

base::Json parse(std::string_view text) { return testing::json(text); }

TEST(FileLock, OneLockPerFileWhateverTheSpelling) {
  auto folder = std::filesystem::temp_directory_path();
  EXPECT_EQ(fileLockKey(folder / "x" / ".." / "config.json"), fileLockKey(folder / "config.json"));
  EXPECT_NE(fileLockKey(folder / "a.json"), fileLockKey(folder / "b.json"));

  auto held = lockFile(folder / "config.json");
  std::atomic<bool> otherFileTaken{false};
  std::atomic<bool> sameFileTaken{false};
  std::thread other([&] {
    { auto differentFile = lockFile(folder / "other.json"); }
    otherFileTaken = true;
    auto sameFile = lockFile(folder / "." / "config.json");
    sameFileTaken = true;
  });
  EXPECT_TRUE(testing::waitFor([&] { return otherFileTaken.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sameFileTaken) << "the same file under another spelling must wait";
  held.unlock();
  other.join();
  EXPECT_TRUE(sameFileTaken);
}

class FileSafetyTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path file() const { return dataDir() / "config.json"; }
};

// Several threads add and remove their own nodes on one file at once; afterwards every
// change is present.
TEST_F(FileSafetyTest, ConcurrentEditsAllLand) {
  testing::writeFile(file(), R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["direct"]},
                                              {"type":"direct","tag":"direct"}]})");
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string tag = base::format("t%d-%d", t, round);
        std::string gone = base::format("%s-gone", tag);
        std::vector<sharelink::Node> nodes{
            {tag, {{"type", "socks"}, {"tag", tag}, {"server", "192.0.2.1"}, {"server_port", 1080}}},
            {gone, {{"type", "socks"}, {"tag", gone}, {"server", "192.0.2.2"}, {"server_port", 1080}}}};
        auto added = AddNodesToConfigFile(file(), nodes);
        if (!added || (*added)[0] != tag) ++failures;
        auto removed = RemoveNodesFromConfigFile(file(), {gone});
        if (!removed || *removed != 1) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  base::Json document = parse(testing::readFile(file()));
  std::set<std::string> outbounds;
  for (const auto& outbound : document["outbounds"]) outbounds.insert(outbound.value("tag", ""));
  std::set<std::string> members;
  for (const auto& member : document["outbounds"][0]["outbounds"]) members.insert(member.get<std::string>());
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      std::string tag = base::format("t%d-%d", t, round);
      EXPECT_TRUE(outbounds.contains(tag)) << tag;
      EXPECT_TRUE(members.contains(tag)) << tag;
      EXPECT_FALSE(outbounds.contains(base::format("%s-gone", tag))) << tag;
      EXPECT_FALSE(members.contains(base::format("%s-gone", tag))) << tag;
    }
  }
  EXPECT_EQ(outbounds.size(), static_cast<std::size_t>(kThreads * kRounds + 2));
}

// A child rewriting a large configuration is killed at random moments: the file always
// parses and is one of the versions written whole.
TEST_F(FileSafetyTest, KilledWriterNeverLeavesAPartialFile) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGKILL has no counterpart here";
#else
  constexpr int kNodes = 3000;
  const base::Json initial = testing::largeConfig(kNodes);
  const std::string initialText = base::writeDocument(initial);
  std::set<std::string> versions{initialText};
  for (const char* chosen : {"node-a", "node-b"}) {
    base::Json version = initial;
    version["outbounds"][0]["default"] = chosen;
    versions.insert(base::writeDocument(version));
  }
  testing::writeFile(file(), initialText);
  ASSERT_GT(std::filesystem::file_size(file()), 512u << 10) << "large enough that a write takes a while";

  std::mt19937 random(std::random_device{}());
  // Spread over a few write cycles, so kills land in every phase of a write.
  std::uniform_int_distribution<int> delayMs(1, 400);
  std::string pathText = base::pathToUtf8(file());
  std::string nodesText = std::to_string(kNodes);
  auto ready = dataDir() / "rewriter.ready";
  std::string readyText = base::pathToUtf8(ready);
  int sawRewritten = 0;
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(ready);
    char* argv[] = {const_cast<char*>(TARNWICK_CONFIG_REWRITER), pathText.data(), nodesText.data(), readyText.data(),
                    nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, TARNWICK_CONFIG_REWRITER, nullptr, nullptr, argv, environ), 0);
    bool started = testing::waitFor([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30));
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the writer did not start";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

    // The known versions are whole documents, so matching one of them byte for byte
    // means the file parses too.
    std::string content = testing::readFile(file());
    ASSERT_TRUE(versions.contains(content))
        << "round " << round << ": " << content.size()
        << " bytes that nobody wrote as a whole; parses: " << base::parseDocument(content).has_value();
    if (content != initialText) ++sawRewritten;
  }
  EXPECT_GT(sawRewritten, 0) << "the writer never completed a write, so the test proved nothing";
#endif
}

}  // namespace
}  // namespace tarnwick::config
