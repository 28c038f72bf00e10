/*
 * Tests SingleInstanceLock: a second lock of the same name is refused while the first holds it,
 * and it succeeds once the first is released or destroyed. The fixture points XDG_RUNTIME_DIR and
 * TMPDIR into the sandbox, so the tests can inspect the folders where the lock files land. The
 * tests outside Windows check the lock file's name and the fallback used when the runtime folder
 * is unusable. That fallback is a private folder under the temporary folder, which must be a real
 * folder of the current user with mode 0700.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "platform/environment.h"
#include "support/sandbox.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick::platform {
namespace {

// Sets a variable for one test and puts back what was there.
class ScopedVariable {
 public:
  // saved_ is built from name_, which is declared first and so is set first; only then is the
  // variable overwritten.
  ScopedVariable(std::string name, const std::string& value)
      : name_(std::move(name)), saved_(environmentVariable(name_)) {
    setEnvironmentVariable(name_, value);
  }
  // Puts back the earlier value, or removes the variable if it was unset, so no test leaks its
  // environment into later ones.
  ~ScopedVariable() {
    if (saved_) {
      setEnvironmentVariable(name_, *saved_);
    } else {
      unsetEnvironmentVariable(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// On Linux the lock is a file: the runtime folder and the temporary folder point into the
// test's sandbox, so every lock file goes when the test ends.
class SingleInstanceLockTest : public testing::SandboxedTest {
 protected:
  // The folders are made before the variables point at them, because a missing runtime folder
  // would send the lock to the fallback.
  void SetUp() override {
    SandboxedTest::SetUp();
    std::filesystem::create_directories(runtimeDir());
    std::filesystem::create_directories(tempDir());
    runtime_.emplace("XDG_RUNTIME_DIR", runtimeDir().string());
    temp_.emplace("TMPDIR", tempDir().string());
  }
  // The variables are restored before the sandbox is torn down, the reverse of SetUp.
  void TearDown() override {
    runtime_.reset();
    temp_.reset();
    SandboxedTest::TearDown();
  }

  std::filesystem::path runtimeDir() const { return home() / "run"; }
  std::filesystem::path tempDir() const { return home() / "tmp"; }

  std::optional<ScopedVariable> runtime_;
  std::optional<ScopedVariable> temp_;
};

// A random suffix keeps the locks of separate tests and runs from colliding. The lock file's name
// drops the part up to the backslash, as a later test checks.
std::string uniqueName() {
  std::random_device random;
  return "Local\\tarnwick-test-" + std::to_string(random());
}

TEST_F(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  std::string name = uniqueName();
  SingleInstanceLock first(name);
  SingleInstanceLock second(name);

  // An error means the lock could not be tried at all; false means another holder has it.
  auto acquired = first.acquire();
  ASSERT_TRUE(acquired) << acquired.error().text();
  EXPECT_TRUE(*acquired);

  auto refused = second.acquire();
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_FALSE(*refused);
  EXPECT_FALSE(second.held());

  first.release();
  first.release();  // a second release finds nothing to do
  EXPECT_FALSE(first.held());

  // Once first has released, the same second object can acquire.
  auto retried = second.acquire();
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_TRUE(*retried);
}

TEST_F(SingleInstanceLockTest, DestroyingTheHolderReleases) {
  std::string name = uniqueName();
  {
    SingleInstanceLock holder(name);
    // value_or(false) treats an error like a refusal, so either one fails the test.
    ASSERT_TRUE(holder.acquire().value_or(false));
  }
  SingleInstanceLock next(name);
  EXPECT_TRUE(next.acquire().value_or(false));
}

#ifndef _WIN32

// The part after the first backslash, plus .lock: Local\x-1 gives x-1.lock. With no backslash,
// find returns npos and npos + 1 wraps to 0, so the whole name is kept.
std::filesystem::path lockFile(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name.substr(name.find('\\') + 1) + ".lock");
}

TEST_F(SingleInstanceLockTest, LockFileIsNamedWithoutTheWindowsNamespace) {
  std::string name = uniqueName();
  SingleInstanceLock lock(name);
  ASSERT_TRUE(lock.acquire().value_or(false));
  std::vector<std::string> files;
  // The runtime folder must hold exactly this one file, and the temporary folder nothing, so the
  // fallback was not used.
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{lockFile(runtimeDir(), name).filename()});
  EXPECT_TRUE(std::filesystem::is_empty(tempDir()));
}

TEST_F(SingleInstanceLockTest, UnusableRuntimeFolderFallsBackToAPrivateTemporaryFolder) {
  testing::writeFile(home() / "a-file", "not a folder");
  // The fallback folder's name is the prefix followed by the numeric user id, placed under TMPDIR.
  const std::filesystem::path privateDir = tempDir() / ("tarnwick-" + std::to_string(::getuid()));
  // A missing folder, a regular file, a relative path and an empty value must each send the lock
  // to the fallback.
  for (std::string runtime :
       {(home() / "missing").string(), (home() / "a-file").string(), std::string("relative/run"), std::string()}) {
    SCOPED_TRACE("XDG_RUNTIME_DIR=" + runtime);
    ScopedVariable variable("XDG_RUNTIME_DIR", runtime);
    std::string name = uniqueName();
    SingleInstanceLock first(name);
    auto acquired = first.acquire();
    ASSERT_TRUE(acquired) << acquired.error().text();
    EXPECT_TRUE(*acquired);
    EXPECT_TRUE(std::filesystem::is_regular_file(lockFile(privateDir, name)));
    struct stat info {};
    // lstat, so a link at this name would be seen as a link and not as the folder it points to.
    ASSERT_EQ(::lstat(privateDir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The fallback excludes like the runtime folder does.
    SingleInstanceLock second(name);
    // value_or(true) makes an error fail this check just as a grant would.
    EXPECT_FALSE(second.acquire().value_or(true));
  }
  // The lock neither creates the missing runtime folder nor writes into the file named as one.
  EXPECT_FALSE(std::filesystem::exists(home() / "missing"));
  EXPECT_EQ(testing::readFile(home() / "a-file"), "not a folder");
}

TEST_F(SingleInstanceLockTest, FallbackFolderMustBeOurOwnRealFolder) {
  ScopedVariable variable("XDG_RUNTIME_DIR", (home() / "missing").string());
  const std::filesystem::path privateDir = tempDir() / ("tarnwick-" + std::to_string(::getuid()));

  // A link planted under the expected name is not followed.
  std::filesystem::create_directories(home() / "elsewhere");
  // A link to another folder sits at the fallback's name. acquire must fail with that path in its
  // message and leave the target empty.
  std::filesystem::create_directory_symlink(home() / "elsewhere", privateDir);
  SingleInstanceLock lock(uniqueName());
  auto refused = lock.acquire();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find(privateDir.string()), std::string::npos) << refused.error().text();
  EXPECT_TRUE(std::filesystem::is_empty(home() / "elsewhere"));

  // A folder of ours that others could enter is closed to them and then used.
  std::filesystem::remove(privateDir);
  std::filesystem::create_directory(privateDir);
  ::chmod(privateDir.c_str(), 0777);
  auto acquired = lock.acquire();
  ASSERT_TRUE(acquired) << acquired.error().text();
  EXPECT_TRUE(*acquired);
  EXPECT_EQ(std::filesystem::status(privateDir).permissions(), std::filesystem::perms::owner_all);

  // A folder of another user is refused (only root can hand one over to test it).
  if (::getuid() == 0) {
    // The lock is released first so that the folder can be removed and made again before its
    // ownership is handed over.
    lock.release();
    std::filesystem::remove_all(privateDir);
    std::filesystem::create_directory(privateDir);
    ASSERT_EQ(::chown(privateDir.c_str(), 65534, 65534), 0);
    auto foreign = lock.acquire();
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().text().find("another user"), std::string::npos) << foreign.error().text();
  }
}

#endif

}  // namespace
}  // namespace tarnwick::platform
