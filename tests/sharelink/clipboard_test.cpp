// Reads the real clipboard: on Linux under a virtual X display with xclip, on Windows (Wine)
// through the system clipboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clipboard.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "sharelink/sharelink.h"
#include "support/sandbox.h"

namespace tarnwick::sharelink {
namespace {

const std::string kText = "  \r\nvless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443#节点 1\r\n\t";
const std::string kTrimmed = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443#节点 1";

#ifdef _WIN32

class Clipboard : public testing::SandboxedTest {};

TEST_F(Clipboard, ReadsUnicodeTextTrimmed) {
  auto written = platform::writeClipboardText(kText);
  ASSERT_TRUE(written) << written.error().text();
  auto raw = platform::readClipboardText();
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, kText);
  auto text = ReadClipboard();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, kTrimmed);
  auto nodes = Parse(*text);
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(nodes->at(0).Tag, "节点 1");
}

TEST_F(Clipboard, EmptyTextReadsAsEmpty) {
  ASSERT_TRUE(platform::writeClipboardText(""));
  auto text = ReadClipboard();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "");
  EXPECT_EQ(Parse(*text).error().text(), "clipboard is empty");
}

#else

// Puts `text` on the X clipboard. xclip stays in the background as the owner of the text
// until another program takes the clipboard or the display ends.
void setClipboard(const std::filesystem::path& folder, const std::string& text) {
  auto file = folder / "clipboard.txt";
  std::ofstream(file, std::ios::binary) << text;
  std::string command = "xclip -selection clipboard -i '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Clipboard : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    savedPath_ = platform::environmentVariable("PATH").value_or("");
    savedWayland_ = platform::environmentVariable("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    platform::setEnvironmentVariable("PATH", savedPath_);
    if (savedWayland_) {
      platform::setEnvironmentVariable("WAYLAND_DISPLAY", *savedWayland_);
    } else {
      platform::unsetEnvironmentVariable("WAYLAND_DISPLAY");
    }
    SandboxedTest::TearDown();
  }

  std::string savedPath_;
  std::optional<std::string> savedWayland_;
};

// The cases that need a real X clipboard.
class XClipboard : public Clipboard {
 protected:
  void SetUp() override {
    Clipboard::SetUp();
    if (!platform::environmentVariable("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (!platform::findOnSearchPath("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
  }
};

TEST_F(XClipboard, ReadsTextThroughXclipTrimmed) {
  setClipboard(home(), kText);
  auto raw = platform::readClipboardText();
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, kText);
  auto text = ReadClipboard();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, kTrimmed);
  auto nodes = Parse(*text);
  ASSERT_TRUE(nodes) << nodes.error().text();
  EXPECT_EQ(nodes->at(0).Tag, "节点 1");
}

TEST_F(XClipboard, WaylandWithoutWlPasteFallsBackToX) {
  setClipboard(home(), "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#x");
  // Only xclip on the search path: wl-paste is skipped when it is missing.
  auto bin = home() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(*platform::findOnSearchPath("xclip"), bin / "xclip");
  platform::setEnvironmentVariable("PATH", bin.string());
  platform::setEnvironmentVariable("WAYLAND_DISPLAY", "wayland-test");
  auto text = ReadClipboard();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#x");
}

TEST_F(Clipboard, NoToolInstalledNamesWhatToInstall) {
  platform::setEnvironmentVariable("PATH", home().string());
  auto text = ReadClipboard();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "read clipboard: no clipboard tool found (install wl-clipboard, xclip or xsel)");
}

TEST_F(Clipboard, FailingToolIsAnError) {
  // A stand-in "xclip" that fails the way xclip does on an empty clipboard.
  auto bin = home() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xclip") << "#!/bin/sh\necho 'Error: target STRING not available' >&2\nexit 1\n";
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  platform::setEnvironmentVariable("PATH", bin.string());
  platform::unsetEnvironmentVariable("WAYLAND_DISPLAY");
  auto text = ReadClipboard();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "read clipboard with xclip: exit status 1: Error: target STRING not available");
}

TEST_F(Clipboard, WarningOnStandardErrorIsNotClipboardText) {
  // A stand-in "xclip" that warns on standard error and still succeeds, as xclip does when
  // it cannot reach every selection owner it expects.
  auto bin = home() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xclip") << "#!/bin/sh\n"
                                  "echo 'Warning: vless://00000000-0000-0000-0000-000000000000@warning:1' >&2\n"
                                  "printf 'trojan://secret@example.com:443#from-clipboard'\n"
                                  "echo 'Warning: done' >&2\n";
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  platform::setEnvironmentVariable("PATH", bin.string());
  platform::unsetEnvironmentVariable("WAYLAND_DISPLAY");
  auto raw = platform::readClipboardText();
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, "trojan://secret@example.com:443#from-clipboard");
  auto nodes = Parse(*raw);
  ASSERT_TRUE(nodes) << nodes.error().text();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ(nodes->at(0).Tag, "from-clipboard");
}

#endif

}  // namespace
}  // namespace tarnwick::sharelink
