// The status notifier item in a real panel nobody here wrote: xfce4-panel with its status
// tray plugin, under Xvfb and a private session bus.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "desktop/linux/status_notifier_layer.h"
#include "seed/seed.h"
#include "support/sandbox.h"
#include "support/session_bus.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using testing::BusPeer;
using testing::ChildProcess;
using testing::SessionBus;
using testing::waitFor;

// One panel with only the status tray plugin in it, so the first start asks nothing.
constexpr std::string_view kPanelSettings = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)xml";

constexpr const char* kProbeInterface = "com.tarnwick.TestProbe";

// The sandboxed desktop: an X server, a session bus whose services see the sandbox's
// settings, and the panel.
class PanelTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Services the bus starts detach from it; as their reaper this process can collect them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xfce4-panel", "/usr/bin/dbus-monitor"}) {
      ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: run scripts/setup.sh";
    }
    testing::writeFile(home() / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelSettings);

    // Xvfb picks a free display and names it on its output.
    xserver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
        home() / "xvfb.log");
    ASSERT_TRUE(waitFor(
        [&] {
          std::smatch match;
          std::string output = xserver_->output();
          if (!std::regex_search(output, match, std::regex("(^|\n)([0-9]+)\n"))) return false;
          display_ = ":" + match[2].str();
          return true;
        },
        20s))
        << xserver_->output();

    environment_ = {"HOME=" + home().string(),
                    "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                    "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                    "DISPLAY=" + display_,
                    "NO_AT_BRIDGE=1",
                    "GTK_A11Y=none"};
    bus_ = std::make_unique<SessionBus>(SessionBus::Services::Installed, environment_);
    ASSERT_FALSE(bus_->address().empty()) << bus_->log();
    peer_ = std::make_unique<BusPeer>(bus_->address());

    std::vector<std::string> panel{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
    panel.insert(panel.end(), environment_.begin(), environment_.end());
    // No window manager runs here; the panel need not wait for one.
    panel.insert(panel.end(), {"/usr/bin/xfce4-panel", "--disable-wm-check"});
    panel_ = std::make_unique<ChildProcess>(panel, home() / "panel.log");
    // The plugin runs in a process of its own and claims the watcher's name once loaded.
    ASSERT_TRUE(waitFor([&] { return nameHasOwner("org.kde.StatusNotifierWatcher"); }, 60s)) << panel_->output();
  }

  void TearDown() override {
    stopLayer();
    if (panel_) panel_->stop();
    peer_.reset();
    bus_.reset();
    if (xserver_) xserver_->stop();
    EXPECT_TRUE(waitFor([] { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }, 10s))
        << "processes of the desktop are still running";
    SandboxedTest::TearDown();
  }

  GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
                 GVariant* parameters, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(peer_->connection(), destination, path, interface, method, parameters,
                                    G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) g_error_free(error);
    return reply;
  }

  bool nameHasOwner(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name), "(b)");
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  std::string nameOwner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", name.c_str()), "(s)");
    if (reply == nullptr) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }

  std::vector<std::string> registeredItems() {
    std::vector<std::string> items;
    GVariant* reply =
        call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), "(v)");
    if (reply == nullptr) return items;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
    g_variant_unref(value);
    g_variant_unref(reply);
    return items;
  }

  // A monitor of the bus that records every call of the menu interface; it is listening
  // once it has seen a probe signal of ours.
  std::unique_ptr<ChildProcess> startMenuMonitor() {
    auto monitor = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-monitor", "--address", bus_->address(),
                                 "type='method_call',interface='com.canonical.dbusmenu'",
                                 std::string("type='signal',interface='") + kProbeInterface + "'"},
        home() / "monitor.log");
    bool listening = waitFor(
        [&] {
          g_dbus_connection_emit_signal(peer_->connection(), nullptr, "/probe", kProbeInterface, "Probe", nullptr,
                                        nullptr);
          return monitor->output().find(kProbeInterface) != std::string::npos;
        },
        20s);
    EXPECT_TRUE(listening) << monitor->output();
    return monitor;
  }

  // The layer with a small menu, running on a thread of its own.
  void runLayer() {
    auto layer = StatusNotifierLayer::connect({.busAddress = bus_->address()});
    ASSERT_TRUE(layer) << layer.error().text();
    layer_ = std::move(*layer);
    seed::Load();
    std::promise<void> ready;
    auto built = ready.get_future();
    runner_ = std::thread([this, &ready] {
      layer_->Run(
          [this, &ready] {
            layer_->SetIcon(seed::Get(seed::kIconOffIco));
            layer_->SetTooltip("Tarnwick — stopped");
            start_ = &layer_->AddMenuItem("Start", "");
            MenuItem& nodes = layer_->AddMenuItem("Nodes", "");
            layer_->AddSubMenuItemCheckbox(nodes, "node-a", "", true);
            layer_->AddSeparator();
            layer_->AddMenuItem("Quit", "");
            ready.set_value();
          },
          {});
    });
    ASSERT_EQ(built.wait_for(20s), std::future_status::ready);
  }

  void stopLayer() {
    if (!runner_.joinable()) return;
    layer_->Quit();
    runner_.join();
  }

  bool waitUntilListed() {
    return waitFor(
        [&] {
          for (const auto& item : registeredItems()) {
            if (item.starts_with(layer_->busName())) return true;
          }
          return false;
        },
        30s);
  }

  // Runs xdotool on the test's display; its output.
  std::string xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"/usr/bin/env", "DISPLAY=" + display_, "/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess process(command, home() / "xdotool.log");
    EXPECT_TRUE(waitFor([&] { return process.exitStatus().has_value(); }, 20s));
    return process.output();
  }

  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // A shown window of the status tray plugin: its button, or (`menu`) the tallest window
  // below the panel, which is the open menu.
  std::optional<Geometry> pluginWindow(bool menu) {
    std::optional<Geometry> found;
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--class", "wrapper-2.0"}));
    for (std::string id; ids >> id;) {
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string shell = xdotool({"getwindowgeometry", "--shell", id});
      Geometry geometry;
      std::smatch match;
      for (auto [name, field] : {std::pair{"X", &geometry.x}, std::pair{"Y", &geometry.y},
                                 std::pair{"WIDTH", &geometry.width}, std::pair{"HEIGHT", &geometry.height}}) {
        if (std::regex_search(shell, match, std::regex(std::string("(^|\n)") + name + "=(-?[0-9]+)"))) {
          *field = std::stoi(match[2].str());
        }
      }
      if (geometry.x < 0 || geometry.y < 0 || geometry.width <= 10 || geometry.height <= 10) continue;
      if (!menu && geometry.y == 0) return geometry;
      if (menu && geometry.y > 0 && geometry.height > 40 && (!found || geometry.height > found->height)) {
        found = geometry;
      }
    }
    return found;
  }

  std::string display_;
  std::vector<std::string> environment_;
  std::unique_ptr<StatusNotifierLayer> layer_;
  std::thread runner_;
  MenuItem* start_ = nullptr;
  std::unique_ptr<ChildProcess> xserver_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<BusPeer> peer_;
  std::unique_ptr<ChildProcess> panel_;
};

TEST_F(PanelTest, ThePanelListsTheItemAndReadsItsMenu) {
  // The panel counts as a tray: a watcher with a host.
  auto offered = openStatusNotifierLayer({.busAddress = bus_->address()});
  EXPECT_TRUE(offered) << offered.error().text();
  auto monitor = startMenuMonitor();
  runLayer();
  const std::string name = layer_->busName();
  bool listed = waitUntilListed();
  // The panel fetches the menu once it shows the item; its calls go to the item's
  // connection by its unique name.
  std::string owner = listed ? nameOwner(name) : "";
  bool read =
      !owner.empty() && waitFor(
                            [&] {
                              std::string seen = monitor->output();
                              return std::regex_search(seen, std::regex("destination=" + owner +
                                                                        " [^\n]*path=/MenuBar; interface=com"
                                                                        ".canonical.dbusmenu; member=GetLayout"));
                            },
                            30s);
  stopLayer();
  EXPECT_TRUE(listed) << "the watcher lists no " << name << "\npanel:\n" << panel_->output();
  EXPECT_TRUE(read) << "the panel never asked for the menu\nmonitor:\n"
                    << monitor->output() << "\npanel:\n"
                    << panel_->output();
  monitor->stop();
}

TEST_F(PanelTest, AClickInThePanelsMenuReachesTheEntry) {
  runLayer();
  ASSERT_TRUE(waitUntilListed()) << panel_->output();
  auto clicked = std::async(std::launch::async, [this] { return start_->clicked().receive(); });
  ASSERT_TRUE(waitFor([&] { return start_->clicked().hasReceiver(); }));

  // A person's press on the tray button opens the menu...
  std::optional<Geometry> button;
  ASSERT_TRUE(waitFor([&] { return (button = pluginWindow(false)).has_value(); }, 30s)) << panel_->output();
  std::optional<Geometry> menu;
  ASSERT_TRUE(waitFor(
      [&] {
        xdotool({"mousemove", std::to_string(button->x + button->width / 2),
                 std::to_string(button->y + button->height / 2), "sleep", "0.2", "mousedown", "1", "sleep", "0.3",
                 "mouseup", "1"});
        return waitFor([&] { return (menu = pluginWindow(true)).has_value(); }, 3s);
      },
      30s))
      << panel_->output();
  // ...and a click on its first entry reaches that entry's receiver.
  xdotool({"mousemove", std::to_string(menu->x + menu->width / 2), std::to_string(menu->y + 18), "sleep", "0.3",
           "click", "1"});
  bool received = clicked.wait_for(20s) == std::future_status::ready;
  stopLayer();
  ASSERT_TRUE(received) << "the click never arrived\npanel:\n" << panel_->output();
  EXPECT_TRUE(clicked.get());
}

}  // namespace
}  // namespace tarnwick::desktop
