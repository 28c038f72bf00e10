// The whole program as a person meets it on a machine without a tray: the real executable on
// a pseudo-terminal, the stand-in engine installed as its sing-box, typed into from here.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "config/app_settings.h"
#include "engine_fixture.h"
#include "i18n/i18n.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/terminal_child.h"

namespace tarnwick::tray::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using i18n::T;
using i18n::TName;

constexpr auto kDeadline = 15s;

// The number the last drawn menu gives the entry titled `title`; empty when it is not there.
std::string numberOf(const std::string& output, const std::string& title) {
  std::string escaped = std::regex_replace(title, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  std::regex line("\n +([0-9]+)\\. (\\[.\\] )?(\x1b\\[2m)?" + escaped + "( >)?(\x1b\\[22m)?\n");
  std::string number;
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) number = (*it)[1];
  return number;
}

class ProgramTerminalTest : public core::testing::EngineTest {};

TEST_F(ProgramTerminalTest, StartPickANodeStopAndQuit) {
  installEngine("sing-box", dataDir() / "bin");
  auto settings = config::DefaultAppSettings();
  settings.Language = "en";
  ASSERT_TRUE(config::SaveAppSettings(settings));
  // The engine's ports are left to the system, so parallel tests never meet; the node switch
  // then goes through the file and a restart.
  tarnwick::testing::writeFile(dataDir() / "config.json", R"({
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["node-a", "node-b"], "default": "node-a"},
    {"type": "socks", "tag": "node-a", "server": "127.0.0.1", "server_port": 1},
    {"type": "socks", "tag": "node-b", "server": "127.0.0.1", "server_port": 1}
  ],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:0"}}
})");
  auto pidFile = home() / "engine.pid";
  auto program = fakeEngineBuild().parent_path() / "tarnwick";
  auto child = tarnwick::testing::TerminalChild::onTerminal(
      program.string(),
      {"TERM=xterm", "HOME=" + home().string(), "XDG_RUNTIME_DIR=" + home().string(),
       "FAKE_ENGINE_PID_FILE=" + pidFile.string()},
      kDeadline);
  ASSERT_TRUE(child->started());
  i18n::Set("en");
  // Clicks made while the program is busy are dropped and the menu says so; a person then
  // tries again, and so does this test.
  auto choose = [&](const std::string& title, const std::string& expected) {
    auto until = Clock::now() + kDeadline;
    while (Clock::now() < until) {
      ASSERT_TRUE(child->waitForOutput(title)) << child->output();
      std::string number = numberOf(child->output(), title);
      ASSERT_FALSE(number.empty()) << title << "\n" << child->output();
      auto from = child->mark();
      child->type(number + "\n");
      if (child->waitForOutput(expected, from)) return;
      if (child->output().find("busy:", from) == std::string::npos) break;
    }
    FAIL() << "no " << expected << " after choosing " << title << "\n" << child->output();
  };

  // The status entry changes last of all the entries a start or stop touches, so a drawing
  // that shows it also shows the root menu's final numbering.
  auto beforeStart = child->mark();
  choose(T(i18n::Key::start), T(i18n::Key::status_running));
  EXPECT_TRUE(child->waitForOutput("-- " + TName(i18n::Key::tooltip_running) + " --", beforeStart));
  ASSERT_TRUE(tarnwick::testing::waitFor([&] { return std::filesystem::exists(pidFile); }));
  choose(T(i18n::Key::menu_nodes), "node-b");
  choose("node-b", T(i18n::Key::node_switched) + "node-b");
  EXPECT_NE(tarnwick::testing::readFile(dataDir() / "config.json").find("\"default\": \"node-b\""), std::string::npos);
  child->type("0\n");
  auto beforeStop = child->mark();
  choose(T(i18n::Key::stop), T(i18n::Key::status_stopped));
  EXPECT_TRUE(child->waitForOutput("-- " + TName(i18n::Key::tooltip_stopped) + " --", beforeStop));
  std::optional<int> exitCode;
  for (int attempt = 0; attempt < 10 && !exitCode && child->started(); ++attempt) {
    child->type(numberOf(child->output(), T(i18n::Key::quit)) + "\n");
    exitCode = child->waitForExit(2s);
  }
  EXPECT_EQ(exitCode, 0) << child->output();
  int enginePid = std::atoi(tarnwick::testing::readFile(pidFile).c_str());
  ASSERT_GT(enginePid, 0);
  EXPECT_TRUE(tarnwick::testing::waitFor([&] { return ::kill(enginePid, 0) != 0; }));
}

// GLib and its companions come only with the desktop module, which a program without a
// session bus never opens: its terminal menu runs on the program's own libraries.
TEST_F(ProgramTerminalTest, WithoutASessionBusNoDesktopLibraryIsLoaded) {
  installEngine("sing-box", dataDir() / "bin");
  auto settings = config::DefaultAppSettings();
  settings.Language = "en";
  ASSERT_TRUE(config::SaveAppSettings(settings));
  auto program = fakeEngineBuild().parent_path() / "tarnwick";
  // No bus address and a runtime folder without a bus socket, whatever this test runs in.
  auto child = tarnwick::testing::TerminalChild::onTerminal(
      program.string(),
      {"TERM=xterm", "HOME=" + home().string(), "XDG_RUNTIME_DIR=" + home().string(), "DBUS_SESSION_BUS_ADDRESS="},
      kDeadline);
  ASSERT_TRUE(child->started());
  i18n::Set("en");
  ASSERT_TRUE(child->waitForOutput(T(i18n::Key::quit))) << child->output();
  EXPECT_NE(child->output().find("desktop: no session bus"), std::string::npos) << child->output();

  auto files = tarnwick::testing::mappedFiles(child->pid());
  auto mapped = [&](std::string_view name) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return std::string_view(file).substr(file.rfind('/') + 1).starts_with(name);
    });
  };
  ASSERT_TRUE(mapped("tarnwick")) << "the program's own maps were read";
  // (libffi is not among them: the HTTP library's TLS stack brings it too.)
  for (std::string_view library : {"libglib-2.0", "libgio-2.0", "libgobject-2.0", "libgdk_pixbuf-2.0", "libgmodule-2.0",
                                   "libmount", "libselinux", "libpcre2", "tarnwick-desktop"}) {
    EXPECT_FALSE(mapped(library)) << library;
  }
  child->type(numberOf(child->output(), T(i18n::Key::quit)) + "\n");
  EXPECT_EQ(child->waitForExit(), 0) << child->output();
}

}  // namespace
}  // namespace tarnwick::tray::testing
