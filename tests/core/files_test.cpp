#include <gtest/gtest.h>

#include "base/files.h"
#include "core/manager.h"
#include "core/manager_internal.h"
#include "support/sandbox.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

class LogRotationTest : public tarnwick::testing::SandboxedTest {};

TEST_F(LogRotationTest, RotatesAtTheLimitAndKeepsTheTail) {
  auto log = home() / "logs" / "core.log";
  auto backup = home() / "logs" / "core.log.1";
  const auto limit = static_cast<std::int64_t>(kLogRotateLimit);
  const auto keep = static_cast<std::int64_t>(kLogKeepBytes);

  // One byte short: nothing happens.
  std::string content(kLogRotateLimit - 1, 'a');
  writeFile(log, content);
  rotateLogIfNeeded(log, limit, keep);
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(std::filesystem::file_size(log), kLogRotateLimit - 1);

  // Exactly at the limit: the old log becomes the backup, replacing an older one, and the
  // new log starts with its last MiB.
  writeFile(backup, "old backup");
  content = std::string(kLogRotateLimit - kLogKeepBytes, 'b') + std::string(kLogKeepBytes - 4, 'c') + "tail";
  writeFile(log, content);
  rotateLogIfNeeded(log, limit, keep);
  EXPECT_EQ(readFile(backup), content);
  EXPECT_EQ(readFile(log), content.substr(kLogRotateLimit - kLogKeepBytes));

  // Nothing to keep: no new log; a missing log: nothing at all.
  writeFile(log, std::string(100, 'd'));
  rotateLogIfNeeded(log, 100, 0);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(readFile(backup), std::string(100, 'd'));
  rotateLogIfNeeded(log, 100, 10);
  EXPECT_FALSE(std::filesystem::exists(log));

  // Keeping more than there is keeps all of it.
  writeFile(log, "short");
  rotateLogIfNeeded(log, 3, 1000);
  EXPECT_EQ(readFile(log), "short");
  EXPECT_EQ(readFile(backup), "short");
}

TEST_F(LogRotationTest, CopyBinaryCopiesEveryByte) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i % 251));
  writeFile(home() / "source", bytes);
  writeFile(home() / "target", std::string(200000, 'z'));
  ASSERT_TRUE(copyBinary(home() / "source", home() / "target").has_value());
  EXPECT_EQ(readFile(home() / "target"), bytes);
  auto missing = copyBinary(home() / "missing", home() / "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace tarnwick::core
