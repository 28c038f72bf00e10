#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "config/config_files_internal.h"
#include "config/file_lock_internal.h"
#include "config/nodes.h"
#include "large_config.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "support/json.h"
#include "support/program_run.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

  // The temporaries the writer made for `target` that are still there.
  static std::vector<std::filesystem::path> temporariesOf(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> found;
    std::string name = base::pathToUtf8(target.filename());
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
      if (platform::isReplacementTemporary(base::pathToUtf8(entry.path().filename()), name)) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
  // The names in the folder, sorted.
  std::set<std::string> folderNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
      names.insert(base::pathToUtf8(entry.path().filename()));
    }
    return names;
  }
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
    // What a killed writer leaves is readable by its owner alone.
    for (const auto& left : temporariesOf(file())) {
      auto permissions = std::filesystem::status(left).permissions();
      EXPECT_EQ(permissions & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << base::pathToUtf8(left);
    }
  }
  EXPECT_GT(sawRewritten, 0) << "the writer never completed a write, so the test proved nothing";
  // The next save clears what the killed writers left.
  ASSERT_TRUE(SetSelectorDefault(file(), "proxy", "node-c"));
  EXPECT_EQ(temporariesOf(file()), std::vector<std::filesystem::path>{});
#endif
}

// The lock of other processes excludes every other holder, also a second one of this
// process, and is free again once released.
TEST_F(FileSafetyTest, EditLockExcludesOtherHolders) {
  std::filesystem::create_directories(dataDir());
  auto lockPath = editLockPath(file());
  EXPECT_EQ(lockPath.filename(), ".config.json.lock");
  EXPECT_EQ(editLockPath(dataDir() / "sub" / ".." / "config.json"), lockPath);

  auto first = platform::ProcessFileLock::acquire(lockPath);
  ASSERT_TRUE(first) << first.error().text();
  std::atomic<bool> secondHeld{false};
  std::thread other([&] {
    auto second = platform::ProcessFileLock::acquire(lockPath);
    secondHeld = second.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondHeld) << "a second holder got in while the first held the lock";
  first->release();
  EXPECT_TRUE(testing::waitFor([&] { return secondHeld.load(); }, std::chrono::seconds(30)));
  other.join();

  // The lock file is no configuration file.
  testing::writeFile(file(), R"({"outbounds":[]})");
  auto listed = listConfigFilesIn(dataDir());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"config.json"});

  // In a folder that does not exist yet only this process's lock is taken.
  auto inMissing = lockFileForEdit(dataDir() / "missing" / "config.json");
  ASSERT_TRUE(inMissing) << inMissing.error().text();
  EXPECT_FALSE(inMissing->shared.held());
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "missing"));
}

// Two command-line processes add 300 nodes each to one large configuration at once:
// every node of both lands.
TEST_F(FileSafetyTest, TwoProcessesAddingNodesBothLand) {
#ifdef _WIN32
  GTEST_SKIP() << "the runs' input comes through a POSIX shell";
#else
  constexpr int kExisting = 10000;
  constexpr int kEach = 300;
  testing::writeFile(file(), base::writeDocument(testing::largeConfig(kExisting)));
  std::string links[2];
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < kEach; ++i) {
      links[run] += base::format("vless://b831381d-6324-4d53-ad4f-8cda48b30811@h%d-%d.example.com:443#run%d-%d\n", run,
                                 i, run, i);
    }
    std::filesystem::create_directories(home() / ("run" + std::to_string(run)));
  }
  testing::ProgramRun results[2];
  {
    std::vector<std::thread> runs;
    for (int run = 0; run < 2; ++run) {
      runs.emplace_back([&, run] {
        results[run] = testing::runWithStreams(TARNWICK_CLI, {"add-nodes", base::pathToUtf8(file())},
                                               home() / ("run" + std::to_string(run)), links[run]);
      });
    }
    for (auto& thread : runs) thread.join();
  }
  for (const auto& result : results) ASSERT_EQ(result.exitCode, 0) << result.err;

  base::Json document = parse(testing::readFile(file()));
  std::set<std::string> outbounds;
  for (const auto& outbound : document["outbounds"]) outbounds.insert(outbound.value("tag", ""));
  std::set<std::string> members;
  for (const auto& member : document["outbounds"][0]["outbounds"]) members.insert(member.get<std::string>());
  int missing = 0;
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < kEach; ++i) {
      std::string tag = base::format("run%d-%d", run, i);
      if (!outbounds.contains(tag) || !members.contains(tag)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "nodes lost between the two processes";
  EXPECT_EQ(outbounds.size(), static_cast<std::size_t>(kExisting + 2 * kEach + 2));
  // Beside the file only its lock file stays (the runs' own folders are elsewhere).
  EXPECT_EQ(folderNames(), (std::set<std::string>{".config.json.lock", "config.json"}));
#endif
}

// A replaced file stays the file it was: a link stays a link, permissions and owner stay,
// a file nobody may write is refused and left alone.
TEST_F(FileSafetyTest, ReplacingKeepsTheFileIdentity) {
  namespace fs = std::filesystem;
  std::filesystem::create_directories(dataDir());
  auto replace = [](const fs::path& path, std::string_view bytes) {
    return platform::replaceFile(path, bytes, base::kFileMode);
  };

  // Read-only: refused with a clear error, content kept, nothing left behind.
  const std::string original = R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["a"]}]})";
  testing::writeFile(file(), original);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto refused = replace(file(), "changed");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(std::errc::permission_denied)) << refused.error().text();
  EXPECT_NE(refused.error().text().find("read-only"), std::string::npos) << refused.error().text();
  // An edit says the same.
  auto edit = SetSelectorDefault(file(), "proxy", "a");
  ASSERT_FALSE(edit);
  EXPECT_NE(edit.error().text().find("read-only"), std::string::npos) << edit.error().text();
  EXPECT_EQ(testing::readFile(file()), original);
  EXPECT_EQ(folderNames(), (std::set<std::string>{".config.json.lock", "config.json"}));
  fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);

#ifndef _WIN32
  // Permission bits stay as they were; a new file gets the default less the umask.
  for (auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    fs::permissions(file(), mode);
    ASSERT_TRUE(replace(file(), "next"));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, mode) << static_cast<int>(mode);
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(replace(dataDir() / "fresh.json", "{}"));
  EXPECT_EQ(fs::status(dataDir() / "fresh.json").permissions() & fs::perms::all, fs::perms(base::kFileMode & ~mask));

  // A link stays a link and its target takes the content, with the target's mode.
  auto real = home() / "elsewhere" / "real.json";
  fs::create_directories(real.parent_path());
  testing::writeFile(real, "old target");
  fs::permissions(real, fs::perms(0600));
  fs::remove(file());
  fs::create_symlink(fs::path("..") / "elsewhere" / "real.json", file());
  ASSERT_TRUE(replace(file(), "through the link"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(testing::readFile(real), "through the link");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0600));
  // An edit through the link too, and its lock lies beside the target.
  testing::writeFile(real, R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["a"]}]})");
  ASSERT_TRUE(SetSelectorDefault(file(), "proxy", "a"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(parse(testing::readFile(real))["outbounds"][0]["default"], "a");
  EXPECT_TRUE(fs::exists(real.parent_path() / ".real.json.lock"));
  // A link to a file not yet there makes the file where the link points.
  auto later = home() / "elsewhere" / "later.json";
  fs::create_symlink(later, dataDir() / "later.json");
  ASSERT_TRUE(replace(dataDir() / "later.json", "made"));
  EXPECT_EQ(testing::readFile(later), "made");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dataDir() / "later.json")));

  // The owner stays where the system allows changing it.
  if (::geteuid() == 0) {
    testing::writeFile(real, "owned");
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replace(file(), "still owned"));
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
#endif
}

// Temporaries a killed writer left for a file go at that file's next save; anything
// else, a writer's temporary in use included, stays.
TEST_F(FileSafetyTest, StaleTemporariesGoAtTheNextSave) {
  std::filesystem::create_directories(dataDir());
  testing::writeFile(file(), "{}");
  const std::vector<std::string> stale = {".config.json.tmp-0123456789abcdef", "config.json.tmp-3141592653"};
  const std::vector<std::string> others = {
      ".config.json.tmp-0123",       ".other.json.tmp-0123456789abcdef",  "config.json.tmp-12ab",
      "config.json.tmp-31415926535", ".config.json.tmp-FEDCBA9876543210", "config.json.bak",
      "xconfig.json.tmp-1"};
  for (const auto& name : stale) testing::writeFile(dataDir() / name, "partial");
  for (const auto& name : others) testing::writeFile(dataDir() / name, "keep");
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("config.json");
#ifndef _WIN32
  // A temporary whose writer still holds it.
  auto live = dataDir() / ".config.json.tmp-00000000000000ff";
  testing::writeFile(live, "being written");
  auto writer = platform::ProcessFileLock::acquire(live);
  ASSERT_TRUE(writer) << writer.error().text();
  expected.insert(live.filename().string());
#endif
  for (const auto& name : stale) {
    EXPECT_TRUE(platform::isReplacementTemporary(name, "config.json")) << name;
  }
  for (const auto& name : others) EXPECT_FALSE(platform::isReplacementTemporary(name, "config.json")) << name;

  ASSERT_TRUE(platform::replaceFile(file(), R"({"log":{}})", base::kFileMode));
  EXPECT_EQ(folderNames(), expected);
  EXPECT_EQ(testing::readFile(file()), R"({"log":{}})");
}

}  // namespace
}  // namespace tarnwick::config
