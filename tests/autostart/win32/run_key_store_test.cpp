/*
 * Tests the Run-key store against the current user's real registry. The Tarnwick value is deleted
 * before and after each test. runValue reads the registry directly, so the checks see what
 * Autostart wrote, not what it reports.
 */
#include "autostart/win32/run_key_store.h"

#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "base/files.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::autostart::win32 {
namespace {

// Only REG_SZ is read, so another type or a missing value gives nullopt. size counts bytes, hence
// sizeof buffer.
std::optional<std::string> runValue() {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Tarnwick", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::win32::narrow(buffer);
}

void deleteRunValue() {
  HKEY key = nullptr;
  // If the key can't be opened, there is nothing to delete and no error is raised.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, L"Tarnwick");
  RegCloseKey(key);
}

class RunKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { deleteRunValue(); }
  void TearDown() override { deleteRunValue(); }

  // Each call uses a fresh store, with the executable fixed to path converted from UTF-8.
  static Autostart at(std::string path) {
    return Autostart(makeStore(), [path] { return base::Result<std::filesystem::path>(base::pathFromUtf8(path)); });
  }
};

TEST_F(RunKeyTest, TheExecutableIsRegisteredQuotedReadAndRemoved) {
  // Covers a path with spaces, one without, and one with non-ASCII characters, which must survive
  // the round trip between UTF-8 and UTF-16.
  for (std::string path : {R"(C:\Program Files\Tarnwick\tarnwick.exe)", R"(C:\Tools\tarnwick.exe)",
                           R"(C:\Users\测试\Tarnwick\tarnwick.exe)"}) {
    Autostart autostart = at(path);
    EXPECT_FALSE(autostart.Enabled());
    ASSERT_TRUE(autostart.Enable()) << path;
    EXPECT_EQ(runValue(), "\"" + path + "\"");
    EXPECT_TRUE(autostart.Enabled());

    ASSERT_TRUE(autostart.Disable());
    EXPECT_FALSE(runValue().has_value());
    EXPECT_FALSE(autostart.Enabled());
    // Nothing left to remove is still a success.
    EXPECT_TRUE(autostart.Disable());
    EXPECT_TRUE(autostart.Set(false));
  }
}

// An Autostart for another path sees the first one's value and reports enabled. Only Set(true)
// rewrites the value.
TEST_F(RunKeyTest, AMovedProgramStaysRegisteredAtItsOldPlaceUntilEnabledAgain) {
  ASSERT_TRUE(at(R"(C:\Old\tarnwick.exe)").Enable());
  Autostart moved = at(R"(D:\New Place\tarnwick.exe)");
  EXPECT_TRUE(moved.Enabled());
  EXPECT_EQ(runValue(), R"("C:\Old\tarnwick.exe")");
  ASSERT_TRUE(moved.Set(true));
  EXPECT_EQ(runValue(), R"("D:\New Place\tarnwick.exe")");
}

// A REG_DWORD under the same name isn't text, so Enabled reports false.
TEST_F(RunKeyTest, AValueThatIsNotTextCountsAsAbsent) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD number = 1;
  RegSetValueExW(key, L"Tarnwick", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  EXPECT_FALSE(at(R"(C:\Tools\tarnwick.exe)").Enabled());
}

}  // namespace
}  // namespace tarnwick::autostart::win32
