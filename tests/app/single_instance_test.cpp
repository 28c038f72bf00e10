#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::platform {
namespace {

std::string uniqueName() {
  std::random_device random;
  return "Local\\tarnwick-test-" + std::to_string(random());
}

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  std::string name = uniqueName();
  SingleInstanceLock first(name);
  SingleInstanceLock second(name);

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

  auto retried = second.acquire();
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_TRUE(*retried);
}

TEST(SingleInstanceLockTest, DestroyingTheHolderReleases) {
  std::string name = uniqueName();
  {
    SingleInstanceLock holder(name);
    ASSERT_TRUE(holder.acquire().value_or(false));
  }
  SingleInstanceLock next(name);
  EXPECT_TRUE(next.acquire().value_or(false));
}

}  // namespace
}  // namespace tarnwick::platform
