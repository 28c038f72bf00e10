/*
 * Checks LinuxShell against shell scripts the test writes into a bin folder at the front of PATH,
 * so the dialog tools, the opener, an editor and pkexec all run as these scripts. The tests check
 * four things. Titles, texts, addresses and paths must arrive as single unchanged arguments. The
 * desktop variables must pick the right tool. A missing tool must lead to a notification, a "no"
 * or an error. Finally, run only as root with setcap present, the tests check how the engine
 * file's network capabilities are read and granted.
 */
#include "desktop/linux/shell_linux.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace tarnwick::desktop {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

// Stand-ins for the desktop's programs, written by the test into a folder at the front of
// PATH: each records its arguments (NUL-separated, so that newlines stay visible) in
// "<name>.args" and answers as the variables ANSWER (exit status) and PICKED (output)
// say.
class LinuxShellTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Every variable the tests touch is saved here and put back in TearDown, so each test leaves
    // the process environment as it found it.
    saved_.save({"PATH", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "RECORDS",
                 "ANSWER", "PICKED", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"});
    fs::create_directories(bin());
    fs::create_directories(records());
    platform::setEnvironmentVariable("RECORDS", base::pathToUtf8(records()));
    platform::setEnvironmentVariable("PATH",
                                     base::pathToUtf8(bin()) + ":" + saved_.saved("PATH").value_or("/usr/bin:/bin"));
    platform::setEnvironmentVariable("XDG_CURRENT_DESKTOP", "GNOME");
    // The stand-ins need no display, but the shell only tries a dialog tool where one is.
    platform::setEnvironmentVariable("DISPLAY", ":97");
    platform::unsetEnvironmentVariable("WAYLAND_DISPLAY");
    // No portal answers in these tests unless one sets it up.
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + base::pathToUtf8(home() / "no-bus"));
  }

  void TearDown() override {
    saved_.restore();
    SandboxedTest::TearDown();
  }

  fs::path bin() const { return home() / "bin"; }
  fs::path records() const { return home() / "records"; }

  void standIn(const std::string& name, const std::string& extra = "") {
    auto script = bin() / name;
    writeFile(script,
              "#!/bin/sh\nPATH=/usr/bin:/bin\n"
              "printf '%s\\0' \"$@\" > \"$RECORDS/" +
                  name +
                  ".tmp\"\n"
                  "mv \"$RECORDS/" +
                  name + ".tmp\" \"$RECORDS/" + name + ".args\"\n" + extra +
                  "[ -n \"$PICKED\" ] && printf '%s\\n' \"$PICKED\"\n"
                  "exit \"${ANSWER:-0}\"\n");
    // owner_all includes execute, without which the shell could not run the script.
    fs::permissions(script, fs::perms::owner_all);
  }

  std::optional<std::vector<std::string>> recorded(const std::string& name) const {
    auto file = records() / (name + ".args");
    if (!fs::exists(file)) return std::nullopt;
    std::vector<std::string> arguments;
    std::string text = readFile(file);
    // Each argument is followed by one NUL, so "a\0b\0" splits into "a" and "b", and the loop
    // stops after the last terminator.
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\0', start);
      arguments.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  static bool holds(const std::vector<std::string>& arguments, const std::string& wanted) {
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
  }

  // The notify callback appends "title|text" under mutex_, and the tests take the same lock before
  // reading notified_. enginePath returns engine_, which only the capability tests set.
  LinuxShell shell(bool usePortal = false) {
    return LinuxShell({.notify =
                           [this](std::string_view title, std::string_view text) {
                             std::lock_guard lock(mutex_);
                             notified_.emplace_back(std::string(title) + "|" + std::string(text));
                           },
                       .enginePath = [this]() -> base::Result<fs::path> { return engine_; },
                       .session = makeSessionShellServices(),
                       .usePortal = usePortal});
  }

  testing::SavedEnvironment saved_;
  std::mutex mutex_;
  std::vector<std::string> notified_;
  fs::path engine_;
};

// Values with quotes, shell metacharacters, command substitution, a newline, an option-like string
// and markup. Each must reach the tool as one unchanged argument.
const std::vector<std::string> kHostile = {
    "plain", "it's \"quoted\"", "a & b; c | d", "$(touch pwned) `touch pwned`", "two\nlines", "--version", "<i>x</i>"};

TEST_F(LinuxShellTest, BoxesAndQuestionsReachZenityWholeAndTheAnswerIsItsExitStatus) {
  standIn("zenity");
  auto linuxShell = shell();
  // Every title is paired with every text, 49 calls in all. After each call the record must hold
  // the --title= and --text= arguments with the values intact.
  for (const auto& title : kHostile) {
    for (const auto& text : kHostile) {
      linuxShell.AlertInfo(title, text);
      auto info = recorded("zenity");
      ASSERT_TRUE(info.has_value());
      EXPECT_TRUE(holds(*info, "--info"));
      EXPECT_TRUE(holds(*info, "--title=" + title)) << title;
      EXPECT_TRUE(holds(*info, "--text=" + text)) << text;
    }
  }
  // Had any value passed through a shell, the substitutions would have created a file named pwned
  // in the home folder or the working directory.
  EXPECT_FALSE(fs::exists(home() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  struct Case {
    std::string answer;
    bool yes;
  };
  // Exit status 0 is yes, and every other status tried here is no.
  for (const auto& c : std::vector<Case>{{"0", true}, {"1", false}, {"5", false}, {"255", false}}) {
    platform::setEnvironmentVariable("ANSWER", c.answer);
    EXPECT_EQ(linuxShell.ConfirmYesNo("TUN & admin", "Grant $(rights)?\nNow"), c.yes) << c.answer;
    auto question = recorded("zenity");
    ASSERT_TRUE(question.has_value());
    EXPECT_TRUE(holds(*question, "--question"));
    EXPECT_TRUE(holds(*question, "--text=Grant $(rights)?\nNow"));
  }
  // Only the box that could not be shown (status 5 and 255) turned into a notification.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(notified_.size(), 2u);
}

TEST_F(LinuxShellTest, KdePlasmaGetsKdialog) {
  standIn("zenity");
  standIn("kdialog");
  // With XDG_CURRENT_DESKTOP set to KDE, the shell picks kdialog although zenity is also on PATH.
  // It wraps the text in <qt> and escapes '<', so the text is not read as markup.
  platform::setEnvironmentVariable("XDG_CURRENT_DESKTOP", "KDE");
  platform::setEnvironmentVariable("ANSWER", "0");
  EXPECT_TRUE(shell().ConfirmYesNo("Tarnwick", "a < b"));
  auto arguments = recorded("kdialog");
  ASSERT_TRUE(arguments.has_value());
  EXPECT_TRUE(holds(*arguments, "--warningyesno=<qt>a &lt; b</qt>"));
  EXPECT_FALSE(recorded("zenity").has_value());
}

TEST_F(LinuxShellTest, WithoutADialogToolBoxesBecomeNotificationsAndQuestionsAreNo) {
  // Only the stand-ins' folder and the system's basic tools: no zenity, no kdialog.
  platform::setEnvironmentVariable("PATH", base::pathToUtf8(bin()));
  auto linuxShell = shell();
  linuxShell.AlertInfo("Tarnwick", "open the browser yourself: http://127.0.0.1:9091/");
  EXPECT_FALSE(linuxShell.ConfirmYesNo("TUN", "grant?"));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(notified_,
            (std::vector<std::string>{"Tarnwick|open the browser yourself: http://127.0.0.1:9091/", "TUN|grant?"}));
}

TEST_F(LinuxShellTest, TheFilePickerFallsBackToTheDialogToolWhenNoPortalAnswers) {
  standIn("zenity");
  // A name with a space, quotes and $1 checks that the picked path comes back unchanged from the
  // tool's output.
  auto picked = home() / "My Configs" / "config \"new\" $1.json";
  platform::setEnvironmentVariable("PICKED", base::pathToUtf8(picked));
  // The portal is enabled, but the bus address points at a socket nothing serves, so the pick
  // falls back to zenity.
  auto linuxShell = shell(/*usePortal=*/true);
  auto chosen = linuxShell.PickJSONFile("Import & merge");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().text();
  EXPECT_EQ(*chosen, picked);
  auto arguments = recorded("zenity");
  ASSERT_TRUE(arguments.has_value());
  EXPECT_TRUE(holds(*arguments, "--title=Import & merge"));
  // The dialog is asked to start in home(), written with a trailing slash.
  EXPECT_TRUE(holds(*arguments, "--filename=" + base::pathToUtf8(home()) + "/"));

  platform::unsetEnvironmentVariable("PICKED");
  // Exit 1 with no output is a cancel, which is a success with an empty path. The empty title is
  // replaced by "Select config".
  platform::setEnvironmentVariable("ANSWER", "1");
  chosen = linuxShell.PickJSONFile("");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().text();
  EXPECT_TRUE(chosen->empty()) << "cancelled";
  EXPECT_TRUE(holds(*recorded("zenity"), "--title=Select config"));

  platform::setEnvironmentVariable("PATH", base::pathToUtf8(bin() / "none"));
  EXPECT_FALSE(linuxShell.PickJSONFile("x").has_value()) << "no portal and no tool is an error, not a cancel";
}

TEST_F(LinuxShellTest, OpenUrlPassesTheAddressWholeAndRefusesOtherSchemes) {
  standIn("xdg-open");
  auto linuxShell = shell();
  // Only web addresses pass. A file URL, a script URL, ssh, an option-like string and the empty
  // string are all refused before any process starts.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "--help", ""}) {
    auto opened = linuxShell.OpenURL(refused);
    EXPECT_FALSE(opened.has_value()) << refused;
  }
  EXPECT_FALSE(recorded("xdg-open").has_value()) << "a refused address never reaches the opener";

  const std::string url = "http://127.0.0.1:9092/?port=9090&secret=a;b|c$(id)`id`'\"";
  ASSERT_TRUE(linuxShell.OpenURL(url).has_value());
  // The opener can still be running after OpenURL returns, so the test polls for its record for up
  // to 20 seconds.
  ASSERT_TRUE(waitFor([&] { return recorded("xdg-open").has_value(); }, std::chrono::seconds(20)));
  // There is exactly one argument, byte for byte the URL, with its &, ;, |, $(), backticks and
  // quotes.
  EXPECT_EQ(*recorded("xdg-open"), std::vector<std::string>{url});
}

TEST_F(LinuxShellTest, OpenPathGivesTheOpenerAnAbsolutePath) {
  standIn("xdg-open");
  fs::create_directories(home() / "data dir");
  auto saved = fs::current_path();
  // The relative "data dir" resolves against the working directory at the time of the call. The
  // directory is therefore changed only around the call and restored before any assertion could
  // return early.
  fs::current_path(home());
  auto opened = shell().OpenPath("data dir");
  fs::current_path(saved);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(waitFor([&] { return recorded("xdg-open").has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(*recorded("xdg-open"), std::vector<std::string>{base::pathToUtf8(home() / "data dir")});
}

TEST_F(LinuxShellTest, OpenInNotepadUsesTheDesktopsPlainTextEditorEvenForJson) {
  // A desktop with one editor, the default for plain text; JSON would go elsewhere.
  standIn("test-editor");
  standIn("xdg-open");
  auto dataHome = home() / "share";
  // This desktop entry accepts text/plain, and mimeapps.list makes it the default for that type.
  // No entry handles JSON, so the editor is reachable only through the text/plain default.
  writeFile(dataHome / "applications" / "test-editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=" + base::pathToUtf8(bin() / "test-editor") +
                " %f\nMimeType=text/plain;\n");
  writeFile(home() / "config" / "mimeapps.list", "[Default Applications]\ntext/plain=test-editor.desktop\n");
  platform::setEnvironmentVariable("XDG_DATA_HOME", base::pathToUtf8(dataHome));
  // XDG_DATA_DIRS points at a folder that does not exist, so no system-wide desktop entries take
  // part.
  platform::setEnvironmentVariable("XDG_DATA_DIRS", base::pathToUtf8(home() / "no-system-data"));
  platform::setEnvironmentVariable("XDG_CONFIG_HOME", base::pathToUtf8(home() / "config"));

  auto file = home() / "configs" / "config & more.json";
  writeFile(file, "{}");
  // The file name holds a space and an &, and it must reach the editor as one argument.
  ASSERT_TRUE(shell().OpenInNotepad(file).has_value());
  ASSERT_TRUE(waitFor([&] { return recorded("test-editor").has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(*recorded("test-editor"), std::vector<std::string>{base::pathToUtf8(file)});
  EXPECT_FALSE(recorded("xdg-open").has_value());
}

// File capabilities need root to set (CI runs as root).
class CapabilityTest : public LinuxShellTest {
 protected:
  void SetUp() override {
    LinuxShellTest::SetUp();
    // The tests are skipped rather than failed when not running as root or when setcap is missing.
    if (::geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root; run as root to test them";
    setcap_ = platform::findOnSearchPath("setcap");
    // setcap is often installed under /usr/sbin, which may not be on PATH.
    if (!setcap_ && fs::exists("/usr/sbin/setcap")) setcap_ = "/usr/sbin/setcap";
    if (!setcap_) GTEST_SKIP() << "setcap is not installed (libcap2-bin)";
    engine_ = home() / "engine dir" / "sing-box";
    fs::create_directories(engine_.parent_path());
    // The engine file is a copy of /bin/true: a real executable that starts without capabilities,
    // in a folder whose name holds a space.
    fs::copy_file("/bin/true", engine_);
  }

  void setcap(const std::string& capabilities) {
    auto run = platform::runProcess({.program = *setcap_, .arguments = {capabilities, base::pathToUtf8(engine_)}},
                                    std::chrono::seconds(30));
    // Any launch failure or nonzero exit fails the test, printing setcap's output or the launch
    // error.
    ASSERT_TRUE(run.has_value() && run->exitCode == 0) << (run ? run->output : run.error().text());
  }

  std::optional<fs::path> setcap_;
};

TEST_F(CapabilityTest, OnlyTheThreeNetworkCapabilitiesRaisedAtOnceCount) {
  EXPECT_FALSE(holdsTunRights(engine_)) << "a file without capabilities";
  // A file without capabilities reads as success with an empty optional, which is distinct from a
  // read error.
  auto none = readFileCapabilities(engine_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The sequence is two of the three capabilities, then all three permitted only, then all three
  // permitted and effective. Only the last counts as holding the rights.
  setcap("cap_net_admin,cap_net_raw+ep");
  EXPECT_FALSE(holdsTunRights(engine_));
  setcap("cap_net_admin,cap_net_bind_service,cap_net_raw+p");
  EXPECT_FALSE(holdsTunRights(engine_)) << "permitted but not effective";
  setcap("cap_net_admin,cap_net_bind_service,cap_net_raw+ep");
  EXPECT_TRUE(holdsTunRights(engine_));

  // An engine update replaces the file, and the rights go with the old one.
  fs::remove(engine_);
  fs::copy_file("/bin/true", engine_);
  EXPECT_FALSE(holdsTunRights(engine_));
}

TEST_F(CapabilityTest, GrantingRunsSetcapThroughPkexecAndTheProgramGoesOn) {
  // A pkexec that records its arguments and then runs them, as the real one does once the
  // user has authenticated.
  standIn("pkexec", "\"$@\" || exit 1\n");
  auto linuxShell = shell();
  // The grant changes the engine file itself, so elevationRestartsProgram is false and
  // RelaunchElevated returns within this process.
  EXPECT_FALSE(linuxShell.elevationRestartsProgram());
  ASSERT_TRUE(linuxShell.RelaunchElevated().has_value());
  EXPECT_TRUE(holdsTunRights(engine_));
  auto arguments = recorded("pkexec");
  ASSERT_TRUE(arguments.has_value());
  // The three arguments are an absolute setcap path, the capability set, and the engine path as a
  // single argument despite its space.
  ASSERT_EQ(arguments->size(), 3u);
  EXPECT_TRUE(fs::path((*arguments)[0]).is_absolute());
  EXPECT_EQ(fs::path((*arguments)[0]).filename(), "setcap");
  EXPECT_EQ((*arguments)[1], "cap_net_admin,cap_net_bind_service,cap_net_raw+ep");
  EXPECT_EQ((*arguments)[2], base::pathToUtf8(engine_));
}

TEST_F(CapabilityTest, ADismissedAuthenticationGrantsNothing) {
  standIn("pkexec");
  // The error text for exit status 126 from pkexec must mention "dismissed".
  platform::setEnvironmentVariable("ANSWER", "126");
  auto granted = shell().RelaunchElevated();
  ASSERT_FALSE(granted.has_value());
  EXPECT_NE(granted.error().text().find("dismissed"), std::string::npos) << granted.error().text();
  EXPECT_FALSE(holdsTunRights(engine_));

  // A pkexec that says yes without granting anything is caught too.
  platform::setEnvironmentVariable("ANSWER", "0");
  // This pkexec exits 0 but runs nothing. The shell checks the file afterwards and reports that it
  // does not hold the rights.
  granted = shell().RelaunchElevated();
  ASSERT_FALSE(granted.has_value());
  EXPECT_NE(granted.error().text().find("does not hold them"), std::string::npos) << granted.error().text();
}

}  // namespace
}  // namespace tarnwick::desktop
