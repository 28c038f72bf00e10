/*
 * Runs a TrayMenuLayer on a thread of its own, with a small menu built in its ready callback, and
 * checks it from outside through Windows itself. Menus are read back with GetMenuItemInfoW, and
 * clicks are posted to the hidden tray window as WM_COMMAND messages carrying an entry's id. The
 * tests cover hiding and showing entries, which clicks reach which channel, session end, quitting,
 * and the icon coming back after the notification area restarts. A second fixture points TMP at a
 * sandbox folder, so the icon file that is named by its MD5 digest is written there.
 */
#include "desktop/win32/tray_menu_layer.h"

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "desktop/win32/icon_file.h"
#include "platform/environment.h"
#include "platform/win32/win32_error.h"
#include "seed/seed.h"
#include "support/sandbox.h"

namespace tarnwick::desktop::win32 {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// One entry of a live native menu as Windows reports it.
struct NativeEntry {
  UINT id = 0;
  std::string text;
  bool separator = false;
  bool checked = false;
  bool greyed = false;
  HMENU subMenu = nullptr;
};

// Reads each position in turn, asking for type, id, state, text and sub-menu at once; cch is one
// less than the buffer, so the text always stays terminated.
std::vector<NativeEntry> readMenu(HMENU menu) {
  std::vector<NativeEntry> entries;
  int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 255;
    EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) << "position " << position;
    NativeEntry entry;
    entry.id = info.wID;
    entry.text = platform::win32::narrow(text);
    entry.separator = (info.fType & MFT_SEPARATOR) != 0;
    entry.checked = (info.fState & MFS_CHECKED) != 0;
    entry.greyed = (info.fState & MFS_DISABLED) != 0;
    entry.subMenu = info.hSubMenu;
    entries.push_back(entry);
  }
  return entries;
}

// Separators become "---", so a whole menu can be compared as one list of strings.
std::vector<std::string> titlesOf(HMENU menu) {
  std::vector<std::string> titles;
  for (const auto& entry : readMenu(menu)) titles.push_back(entry.separator ? "---" : entry.text);
  return titles;
}

// The layer running on a thread of its own, as on the program's main thread, with a small
// menu in the tray's shape built by the ready callback.
class TrayMenuLayerTest : public ::testing::Test {
 protected:
  // The runner records its thread id so the exit callback's thread can be compared with it;
  // runEnded_ turns true only once Run has returned.
  void SetUp() override {
    runner_ = std::thread([this] {
      runThread_ = std::this_thread::get_id();
      layer_.Run([this] { build(); },
                 [this] {
                   exitThread_ = std::this_thread::get_id();
                   ++exitCalls_;
                 });
      runEnded_ = true;
    });
    ASSERT_TRUE(waitFor([this] { return built_.load(); }, 20s)) << "the ready callback did not run";
    // The window is found by its class, and it must be the layer's own, so no other window of that
    // class may exist during the test.
    window_ = FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_NE(window_, nullptr) << "no hidden window of class TarnwickTrayWindow";
    ASSERT_EQ(window_, layer_.window());
  }

  // Tests that have already quit and joined leave runner_ unjoinable; the Quit here then finds the
  // layer already ended.
  void TearDown() override {
    layer_.Quit();
    if (runner_.joinable()) runner_.join();
  }

  // Runs on the layer's thread; root positions follow this order: status 0, Start 1, Nodes 2,
  // System Proxy 3, separator 4, Quit 5. built_ is set last, so SetUp sees every pointer filled.
  void build() {
    status_ = &layer_.AddMenuItem("Status: Stopped", "status line");
    layer_.Disable(*status_);
    start_ = &layer_.AddMenuItem("Start", "");
    nodes_ = &layer_.AddMenuItem("Nodes", "");
    nodeA_ = &layer_.AddSubMenuItemCheckbox(*nodes_, "node A & B", "", true);
    nodeB_ = &layer_.AddSubMenuItemCheckbox(*nodes_, "节点 B", "", false);
    proxy_ = &layer_.AddMenuItem("System Proxy", "");
    layer_.AddSeparator();
    quit_ = &layer_.AddMenuItem("Quit", "");
    built_ = true;
  }

  // Waits until someone listens on the entry, then posts the menu command for it.
  std::future<bool> clickThroughWindow(MenuItem& item) {
    // The receive starts first and the post waits until it is seen, because a click that nobody is
    // waiting for is dropped.
    auto received = std::async(std::launch::async, [&item] { return item.clicked().receive(); });
    EXPECT_TRUE(waitFor([&item] { return item.clicked().hasReceiver(); }));
    // The low word of wParam carries the entry's id, as a command chosen from a menu would.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(item.id(), 0), 0);
    return received;
  }

  TrayMenuLayer layer_;
  std::thread runner_;
  std::thread::id runThread_;
  std::thread::id exitThread_;
  // Atomic because they are written on the runner thread and read on the test thread.
  std::atomic<int> exitCalls_{0};
  std::atomic<bool> built_{false};
  std::atomic<bool> runEnded_{false};
  HWND window_ = nullptr;
  // Set by build on the runner thread before built_ turns true.
  MenuItem *status_ = nullptr, *start_ = nullptr, *nodes_ = nullptr, *nodeA_ = nullptr, *nodeB_ = nullptr,
           *proxy_ = nullptr, *quit_ = nullptr;
};

TEST_F(TrayMenuLayerTest, TheNativeMenuShowsEntriesMarksAndSubMenusInCreationOrder) {
  auto root = readMenu(layer_.rootMenu());
  // Status, Start, Nodes, System Proxy, the separator and Quit.
  ASSERT_EQ(root.size(), 6u);
  EXPECT_EQ(root[0].text, "Status: Stopped");
  EXPECT_TRUE(root[0].greyed);
  EXPECT_EQ(root[0].id, status_->id());
  EXPECT_EQ(root[1].text, "Start");
  EXPECT_FALSE(root[1].greyed);
  EXPECT_EQ(root[2].text, "Nodes");
  ASSERT_NE(root[2].subMenu, nullptr);
  EXPECT_TRUE(root[4].separator);
  EXPECT_EQ(root[4].id, proxy_->id() + 1) << "separators draw ids from the same counter";
  EXPECT_EQ(root[5].text, "Quit");

  auto nodes = readMenu(root[2].subMenu);
  ASSERT_EQ(nodes.size(), 2u);
  // A title's "&" is shown as written, not taken as a shortcut mark.
  EXPECT_EQ(nodes[0].text, "node A && B");
  EXPECT_TRUE(nodes[0].checked);
  EXPECT_EQ(nodes[1].text, "节点 B");
  EXPECT_FALSE(nodes[1].checked);

  // The menu is read right after these calls, so the test expects them applied to the native menu
  // by the time they return.
  layer_.Check(*nodeB_);
  layer_.Uncheck(*nodeA_);
  layer_.SetTitle(*status_, "Status: Running");
  nodes = readMenu(root[2].subMenu);
  EXPECT_FALSE(nodes[0].checked);
  EXPECT_TRUE(nodes[1].checked);
  EXPECT_EQ(readMenu(layer_.rootMenu())[0].text, "Status: Running");
  EXPECT_TRUE(readMenu(layer_.rootMenu())[0].greyed) << "a new title keeps the entry greyed";
}

TEST_F(TrayMenuLayerTest, HiddenEntriesComeBackAtTheirPlaceWithTheirSubMenu) {
  layer_.Hide(*nodes_);
  layer_.Hide(*start_);
  // Hidden entries are removed from the native menu, not merely greyed.
  EXPECT_EQ(titlesOf(layer_.rootMenu()), (std::vector<std::string>{"Status: Stopped", "System Proxy", "---", "Quit"}));

  layer_.Show(*nodes_);
  EXPECT_EQ(titlesOf(layer_.rootMenu()),
            (std::vector<std::string>{"Status: Stopped", "Nodes", "System Proxy", "---", "Quit"}));
  auto root = readMenu(layer_.rootMenu());
  ASSERT_NE(root[1].subMenu, nullptr) << "the sub-menu came back with its entry";
  EXPECT_EQ(titlesOf(root[1].subMenu), (std::vector<std::string>{"node A && B", "节点 B"}));

  // Changing a hidden entry shows it again, at its place.
  layer_.SetTitle(*start_, "Stop");
  EXPECT_EQ(titlesOf(layer_.rootMenu()),
            (std::vector<std::string>{"Status: Stopped", "Stop", "Nodes", "System Proxy", "---", "Quit"}));

  // nodeA is hidden before node C exists; checking it brings it back first, so the place an entry
  // comes back to follows creation order, not the time it is shown again.
  layer_.Hide(*nodeA_);
  layer_.AddSubMenuItem(*nodes_, "node C", "");
  layer_.Check(*nodeA_);
  EXPECT_EQ(titlesOf(readMenu(layer_.rootMenu())[2].subMenu),
            (std::vector<std::string>{"node A && B", "节点 B", "node C"}));
}

TEST_F(TrayMenuLayerTest, AMenuCommandReachesOnlyThatEntrysChannel) {
  std::atomic<bool> otherClicked{false};
  // A stop token lets the test end this wait, since no click for System Proxy ever arrives.
  std::jthread other([&](std::stop_token stop) {
    if (proxy_->clicked().receive(stop)) otherClicked = true;
  });
  ASSERT_TRUE(waitFor([&] { return proxy_->clicked().hasReceiver(); }));

  auto received = clickThroughWindow(*start_);
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(received.get());
  EXPECT_FALSE(otherClicked);
  other.request_stop();
}

TEST_F(TrayMenuLayerTest, GreyedEntriesAndSubMenuEntriesReportNoClick) {
  std::atomic<int> ignoredClicks{0};
  std::jthread listener([&](std::stop_token stop) {
    // status_ is greyed and nodes_ owns a sub-menu; neither may deliver a click.
    std::array<ClickChannel*, 2> channels{&status_->clicked(), &nodes_->clicked()};
    while (receiveAny(channels, stop)) ++ignoredClicks;
  });
  ASSERT_TRUE(waitFor([&] { return status_->clicked().hasReceiver() && nodes_->clicked().hasReceiver(); }));
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(status_->id(), 0), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(nodes_->id(), 0), 0);
  // An id that matches no entry must be ignored without harm.
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(9999, 0), 0);  // no such entry
  // Commands are handled in order: once this click arrives, the three before it are done.
  auto received = clickThroughWindow(*quit_);
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(received.get());
  EXPECT_EQ(ignoredClicks, 0);
  listener.request_stop();
}

TEST_F(TrayMenuLayerTest, AClickWithNobodyWaitingIsDroppedWithoutBlockingTheWindow) {
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(start_->id(), 0), 0);
  // The window answers at once although nobody takes the click...
  DWORD_PTR answer = 0;
  // SMTO_BLOCK with a 10000 ms limit: a zero result would mean the window thread is stuck handing
  // the click over.
  ASSERT_NE(SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &answer), 0);
  // ...and the click is not kept for a later receiver.
  std::atomic<bool> late{false};
  std::jthread receiver([&](std::stop_token stop) {
    if (start_->clicked().receive(stop)) late = true;
  });
  ASSERT_TRUE(waitFor([&] { return start_->clicked().hasReceiver(); }));
  // Another round trip through the window thread gives any kept click the chance to reach the new
  // receiver before late is checked.
  ASSERT_NE(SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &answer), 0);
  EXPECT_FALSE(late);
  receiver.request_stop();
}

TEST_F(TrayMenuLayerTest, SessionEndRunsTheExitCallbackOnceOnTheWindowThread) {
  // A log-off that was called off changes nothing.
  SendMessageW(window_, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(exitCalls_, 0);
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(exitCalls_, 1);
  EXPECT_EQ(exitThread_, runThread_);
  // The loop still runs; a later quit ends it without running the callback again.
  EXPECT_FALSE(runEnded_);
  EXPECT_TRUE(IsWindow(window_));
  layer_.Quit();
  runner_.join();
  EXPECT_TRUE(runEnded_);
  EXPECT_EQ(exitCalls_, 1);
}

TEST_F(TrayMenuLayerTest, QuitRunsTheExitCallbackAndClosesEveryChannel) {
  auto waiting = std::async(std::launch::async, [this] { return nodeB_->clicked().receive(); });
  ASSERT_TRUE(waitFor([this] { return nodeB_->clicked().hasReceiver(); }));
  layer_.Quit();
  // The second Quit must neither run the callback again nor fail after the layer has begun ending.
  layer_.Quit();
  runner_.join();
  EXPECT_EQ(exitCalls_, 1);
  EXPECT_EQ(exitThread_, runThread_);
  EXPECT_FALSE(IsWindow(window_));
  // No window of the tray class is left behind.
  EXPECT_EQ(FindWindowW(kTrayWindowClass, nullptr), nullptr);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get()) << "a waiting receiver ends when the layer ends";
}

TEST_F(TrayMenuLayerTest, TheIconComesBackWhenTheNotificationAreaRestarts) {
  NOTIFYICONDATAW probe{};
  probe.cbSize = sizeof probe;
  probe.hWnd = window_;
  probe.uID = kTrayIconId;
  // With no flags set, NIM_MODIFY changes nothing, yet it succeeds only while the icon with this
  // id is in the notification area, which makes it a probe.
  probe.uFlags = 0;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the icon is not in the notification area";
  // As if Explorer had restarted: the icon is gone from the notification area.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &probe));
  ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &probe));
  // Explorer broadcasts this registered message when the taskbar is created again; the layer
  // answers it by adding its icon anew.
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the icon was not added again";
  EXPECT_TRUE(layer_.showBalloon("Tarnwick", "back again"));
}

// The icon file lives in the temporary folder; point it at a folder of the test's own.
class TrayIconFileTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The old value is kept so TearDown can restore it, or unset TMP if it had none, before the
    // sandbox goes away.
    savedTemp_ = platform::environmentVariable("TMP");
    platform::setEnvironmentVariable("TMP", base::pathToUtf8(home()));
  }
  void TearDown() override {
    if (savedTemp_) {
      platform::setEnvironmentVariable("TMP", *savedTemp_);
    } else {
      platform::unsetEnvironmentVariable("TMP");
    }
    SandboxedTest::TearDown();
  }
  std::optional<std::string> savedTemp_;
};

TEST_F(TrayIconFileTest, DigestsAreMd5InLowerCaseHex) {
  // value_or("?") turns a failed digest into a plain mismatch instead of an exception.
  EXPECT_EQ(md5Hex("").value_or("?"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc").value_or("?"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog").value_or("?"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(TrayIconFileTest, TheIconIsWrittenOnceUnderItsDigestAndLoads) {
  std::string_view icon = seed::Get(seed::kIconIco);
  ASSERT_FALSE(icon.empty());
  auto path = iconFileFor(icon);
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_EQ(path->parent_path(), home());
  // The file is named tarnwick-tray-, then the digest of its bytes, then .ico, so different icons
  // never share a file.
  EXPECT_EQ(base::pathToUtf8(path->filename()), "tarnwick-tray-" + md5Hex(icon).value() + ".ico");
  EXPECT_EQ(testing::readFile(*path), icon);
  HICON loaded = loadIconFile(*path);
  ASSERT_NE(loaded, nullptr);
  DestroyIcon(loaded);

  // The same bytes again: the file is reused, not written anew.
  auto written = std::filesystem::last_write_time(*path);
  // The write time is moved back an hour; if the second call rewrote the file, the time would
  // change and the check below would fail.
  std::filesystem::last_write_time(*path, written - std::chrono::hours(1));
  auto again = iconFileFor(icon);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(std::filesystem::last_write_time(*path), written - std::chrono::hours(1));
  // value_or(*path) makes a failed call compare equal to the old path, so a failure also fails
  // this check.
  EXPECT_NE(iconFileFor(seed::Get(seed::kIconOffIco)).value_or(*path), *path) << "other bytes, another file";
}

}  // namespace
}  // namespace tarnwick::desktop::win32
