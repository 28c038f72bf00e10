/*
 * Drives the Windows shell from outside: a worker thread calls a blocking shell method, while the
 * test thread finds the resulting dialog by its window class and title and posts it a button
 * command. quoteArgs is checked by sending its output back through the system command-line parser.
 * OpenURL is checked for the addresses it refuses and, with the http handler pointed at
 * url_probe.exe, for the exact text the handler receives. The handler fixture shares three things
 * with the probe: a registry value, the TARNWICK_URL_PROBE_OUT environment variable and the
 * probe's output file. It puts the registry value back in TearDown.
 */
#include <windows.h>
// These need the types of windows.h.
#include <dlgs.h>
#include <shellapi.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "desktop/shell_text.h"
#include "desktop/win32/windows_desktop.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/win32/win32_error.h"
#include "support/sandbox.h"

namespace tarnwick::desktop::win32 {
namespace {

using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::wide;
using testing::waitFor;

// The top-level dialog (message box or file dialog) of this process with this title.
HWND findDialog(const std::string& title) { return FindWindowW(L"#32770", wide(title).c_str()); }

TEST(QuoteArgsOnWindows, TheSystemParserGivesBackEveryArgument) {
  // Each entry tests a quoting rule of the parser. For example, R"(C:\My Dir\)" needs its trailing
  // backslash doubled before the closing quote, or the parser reads \" as a literal quote and
  // merges it with the next argument. The empty string and the lone run of quotes need explicit
  // quoting.
  const std::vector<std::string> arguments = {
      "plain",     "",          R"(C:\My Files)",     R"(C:\My Dir\)", R"(say "hi")", R"(a\"b)",
      R"(a\\b c)", "tab\there", R"(\\server\share\)", R"(trailing\\)", "节点 名",     R"(""")",
  };
  // A program name goes first because the parser reads the first token by different rules; index 0
  // is skipped below.
  std::wstring line = L"program.exe " + wide(quoteArgs(arguments));
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  for (int index = 1; index < count; ++index) back.push_back(narrow(parsed[index]));
  LocalFree(parsed);
  // On a mismatch the whole generated line is printed, so the failing quoting can be seen.
  EXPECT_EQ(back, arguments) << narrow(line);
}

TEST(WindowsShell, AQuestionBoxIsAnsweredYesOnlyByYes) {
  auto shell = makeShell();
  struct Case {
    WPARAM button;
    bool expected;
  };
  // IDYES must give true and IDNO must give false. The button id is also part of the title, so the
  // second round cannot find the first round's box.
  for (auto [button, expected] : {Case{IDYES, true}, Case{IDNO, false}}) {
    const std::string title = "Tarnwick question " + std::to_string(button);
    // ConfirmYesNo blocks until the box is answered, so it runs on another thread while this
    // thread finds the box and clicks it.
    auto answer = std::async(std::launch::async, [&] { return shell->ConfirmYesNo(title, "Relaunch elevated?"); });
    HWND box = nullptr;
    // The assignment inside the predicate keeps the handle that was found, for use in the steps
    // below.
    ASSERT_TRUE(waitFor([&] { return (box = findDialog(title)) != nullptr; }, 20s)) << "no message box appeared";
    // The box belongs to the one-pixel anchor window that places it at the notification area.
    HWND owner = GetWindow(box, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    RECT anchor{};
    GetWindowRect(owner, &anchor);
    // A 1×1 owner rectangle identifies the anchor window rather than some other owner.
    EXPECT_EQ(anchor.right - anchor.left, 1);
    EXPECT_EQ(anchor.bottom - anchor.top, 1);
    // A posted WM_COMMAND carrying the button id acts like a click. Posting instead of sending
    // keeps this thread out of the dialog's modal loop.
    PostMessageW(box, WM_COMMAND, button, 0);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), expected);
    // Checked only after the answer arrives, because the anchor window must outlive the box.
    EXPECT_FALSE(IsWindow(owner)) << "the anchor window is destroyed with the box";
  }
}

TEST(WindowsShell, ABoxWhoseTextHoldsAZeroIsNotShownAndCountsAsNo) {
  auto shell = makeShell();
  // Each view is 9 bytes with a NUL at index 3. A box showing the cut-off text would block this
  // call forever, since nothing here answers it; the expected result is false with no box.
  EXPECT_FALSE(shell->ConfirmYesNo("Tarnwick", std::string_view("cut\0short", 9)));
  EXPECT_FALSE(shell->ConfirmYesNo(std::string_view("Tar\0nwick", 9), "text"));
}

class PickJSONFileTest : public testing::SandboxedTest {};

TEST_F(PickJSONFileTest, ACancelledDialogGivesAnEmptyPathAndAChosenFileItsPath) {
  auto shell = makeShell();
  const std::string title = "Select sing-box config (JSON)";
  auto chosenFile = home() / "config-imported.json";
  // The file must exist, because std::filesystem::equivalent below compares two existing files.
  testing::writeFile(chosenFile, "{}");

  auto cancelled = std::async(std::launch::async, [&] { return shell->PickJSONFile(title); });
  HWND dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = findDialog(title)) != nullptr; }, 30s)) << "no file dialog appeared";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(cancelled.wait_for(30s), std::future_status::ready);
  auto none = cancelled.get();
  // Cancelling is not an error: the result holds a value, and that value is an empty path.
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_TRUE(none->empty());

  auto picked = std::async(std::launch::async, [&] { return shell->PickJSONFile(title); });
  ASSERT_TRUE(waitFor([&] { return (dialog = findDialog(title)) != nullptr; }, 30s));
  // The control id for the file name differs between dialog layouts, so the combo-box id is tried
  // first and the plain edit id second.
  HWND name = GetDlgItem(dialog, cmb13);
  if (name == nullptr) name = GetDlgItem(dialog, edt1);
  ASSERT_NE(name, nullptr) << "no file name box in the dialog";
  SetWindowTextW(name, chosenFile.c_str());
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(picked.wait_for(30s), std::future_status::ready);
  auto path = picked.get();
  ASSERT_TRUE(path.has_value()) << path.error().text();
  // Compares the file that was picked, not how its path is spelled, because the dialog may return
  // a differently written path to the same file.
  EXPECT_TRUE(std::filesystem::equivalent(*path, chosenFile)) << base::pathToUtf8(*path);
}

TEST(WindowsShell, OnlyWebAddressesAreOpened) {
  auto shell = makeShell();
  // The list has a local path, a bare program name, a file URL, a command line, a non-web scheme
  // and an address with a space in it. Each one must be refused with the same message.
  for (const char* target : {R"(C:\windows\notepad.exe)", "notepad.exe", "file:///C:/windows/notepad.exe",
                             "cmd /c echo hi", "mailto:someone@example.com", "https://exa mple.com/"}) {
    auto opened = shell->OpenURL(target);
    ASSERT_FALSE(opened.has_value()) << target;
    EXPECT_NE(opened.error().text().find("not a web address"), std::string::npos) << opened.error().text();
  }
}

// The handler of http addresses points at a probe that records what it receives, and is
// put back afterwards. (Wine reads handlers from the machine's classes only, not from the
// user's.)
class UrlHandlerTest : public testing::SandboxedTest {
 protected:
  // The command under this key is the unnamed default value, which is why every registry call
  // below passes nullptr as the value name.
  static constexpr const wchar_t* kHandlerKey = L"http\\shell\\open\\command";

  void SetUp() override {
    SandboxedTest::SetUp();
    output_ = home() / "url-probe.txt";
    // The shell starts the probe, and the probe reads the output path from this variable.
    platform::setEnvironmentVariable("TARNWICK_URL_PROBE_OUT", base::pathToUtf8(output_));
    auto self = platform::currentExecutablePath();
    ASSERT_TRUE(self.has_value());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kHandlerKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    wchar_t saved[2048] = {};
    DWORD size = sizeof saved;
    // The size is in bytes, as the registry API expects. If there is no default value,
    // savedHandler_ stays empty and TearDown deletes the value instead of restoring it.
    if (RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(saved), &size) == ERROR_SUCCESS) {
      savedHandler_ = saved;
    }
    // The probe is looked for next to the test executable. Quoting "%1" makes the whole URL arrive
    // as a single argument.
    setHandler(L"\"" + (self->parent_path() / "url_probe.exe").wstring() + L"\" \"%1\"");
  }

  void TearDown() override {
    // key_ is still null when SetUp failed before the key was created; in that case there is
    // nothing to restore.
    if (key_ != nullptr) {
      if (savedHandler_) {
        setHandler(*savedHandler_);
      } else {
        RegDeleteValueW(key_, nullptr);
      }
      RegCloseKey(key_);
    }
    platform::unsetEnvironmentVariable("TARNWICK_URL_PROBE_OUT");
    // The probe may still be finishing its rename.
    waitFor([this] { return !std::filesystem::exists(output_.string() + ".part"); }, 5s);
    SandboxedTest::TearDown();
  }

  void setHandler(const std::wstring& command) {
    // The length passed is in bytes and includes the terminating NUL. For example, a 10-character
    // command gives (10 + 1) × 2 = 22 bytes.
    RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  std::optional<std::wstring> savedHandler_;
  std::filesystem::path output_;
};

TEST_F(UrlHandlerTest, AnAddressWithShellCharactersArrivesWhole) {
  // The address contains &, |, ; and %22, which a command interpreter would split or expand. The
  // probe writes one line per argument, so only an undivided URL produces exactly url + "\n".
  const std::string url = "http://127.0.0.1:9092/?port=9090&secret=a|b;c&x=%22q%22";
  auto shell = makeShell();
  auto opened = shell->OpenURL(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  // The probe writes the final name only by renaming its temporary file, so once this file exists
  // its content is complete.
  ASSERT_TRUE(waitFor([this] { return std::filesystem::exists(output_); }, 30s)) << "the handler never ran";
  EXPECT_EQ(testing::readFile(output_), url + "\n");
}

}  // namespace
}  // namespace tarnwick::desktop::win32
