#include "app/single_instance.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/single_instance.h"
#include "platform/system_facts.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Another instance, as far as the lock can tell: a second lock of the same name. On Linux
// the lock file goes to the sandbox (runtime and temporary folder), away from any program
// running on this machine, and with the sandbox when the test ends.
class SingleInstanceTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    saved_.save({"XDG_RUNTIME_DIR", "TMPDIR"});
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
      platform::setEnvironmentVariable(name, base::pathToUtf8(home()));
  }
  void TearDown() override {
    ReleaseSingleInstance();
    other_.release();
    saved_.restore();
    SandboxedTest::TearDown();
  }

  testing::SavedEnvironment saved_;
  platform::SingleInstanceLock other_{platform::sessionLockName(kSingleInstanceName)};
};

TEST_F(SingleInstanceTest, APatientStartTakesTheLockOnceTheOtherInstanceLetsGo) {
  auto held = other_.acquire();
  ASSERT_TRUE(held.has_value() && *held) << "the lock is taken by something outside the test";
  auto acquired = std::async(std::launch::async, [] { return AcquireSingleInstance(std::chrono::milliseconds(30s)); });
  // Still held: the patient start keeps waiting instead of giving up.
  EXPECT_EQ(acquired.wait_for(300ms), std::future_status::timeout);
  other_.release();
  ASSERT_EQ(acquired.wait_for(30s), std::future_status::ready);
  auto result = acquired.get();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(*result);
}

TEST_F(SingleInstanceTest, PatienceRunsOutWhileTheOtherInstanceStays) {
  auto held = other_.acquire();
  ASSERT_TRUE(held.has_value() && *held);
  auto started = std::chrono::steady_clock::now();
  auto result = AcquireSingleInstance(std::chrono::milliseconds(400ms));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(*result);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  // Without patience the answer comes at once.
  auto immediate = AcquireSingleInstance();
  ASSERT_TRUE(immediate.has_value());
  EXPECT_FALSE(*immediate);
}

}  // namespace
}  // namespace tarnwick::app
