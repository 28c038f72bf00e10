/*
 * Checks LinuxShell's use of the desktop portal over D-Bus. Each test starts a private
 * dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it and leaves PATH without tools. It then runs
 * FakePortal on its own thread with its own GLib main context. FakePortal takes the portal's
 * well-known name, exports the two interfaces in kPortalXml, records each call and returns a
 * request handle. For OpenFile it also emits a Response signal carrying the scripted code and URI.
 * The tests check that titles and URLs reach the portal unchanged, that the filters mention JSON,
 * and how response codes turn into a file, a cancel or an error.
 */
#include "desktop/linux/shell_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "desktop/linux/shell_linux.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace tarnwick::desktop {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

// Introspection data for the two methods served. Both take a parent window, a string and an
// options dictionary, and both return a request object path.
constexpr const char* kPortalXml = R"(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

// A desktop portal written for the tests, on a session bus of its own: it records what it
// was asked and answers the file chooser as scripted, on a thread with its own loop.
class FakePortal {
 public:
  struct Request {
    std::string method;
    std::string text;  // the title or the URI
    std::string filters;
  };

  // The constructor blocks on ready_ until run has connected, registered the objects and asked for
  // the name, so owned() is settled by the time it returns.
  explicit FakePortal(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    ready_.wait(false);
  }
  ~FakePortal() {
    // Quitting the loop lets run finish its cleanup on the portal thread before the join returns.
    g_main_loop_quit(loop_);
    thread_.join();
  }

  bool owned() const { return owned_; }
  // The code and URI given here answer every later OpenFile call until they are changed.
  void answer(guint32 code, std::string uri) {
    std::lock_guard lock(mutex_);
    code_ = code;
    uri_ = std::move(uri);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // The context is made thread-default before the connection is created and the objects are
    // registered, so incoming calls are dispatched on this thread's loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    // Only method calls are handled; no property getter or setter is given.
    static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, nullptr, nullptr, {}};
    // The loop stops at the NULL that ends the interface array, and registers nothing if the
    // connection failed.
    for (GDBusInterfaceInfo** interface = node->interfaces; bus && *interface; ++interface) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", *interface, &vtable, this, nullptr,
                                        nullptr);
    }
    if (bus) {
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      // owned_ is set only on a reply of 1. A failed call or any other reply leaves it false, and
      // SetUp asserts on it.
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    }
    // ready_ is set even when the connection failed, so the constructor never waits forever.
    ready_ = true;
    ready_.notify_all();
    // The loop serves calls until the destructor quits it. Cleanup then undoes the setup in
    // reverse order.
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<FakePortal*>(data);
    const gchar* parent = nullptr;
    const gchar* text = nullptr;
    GVariant* options = nullptr;
    // The &s formats borrow strings from parameters. @a{sv} takes a reference to options, which is
    // released at the end of the function.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &text, &options);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    GVariant* filters = g_variant_lookup_value(options, "filters", nullptr);
    Request request{method, text, ""};
    if (filters) {
      gchar* printed = g_variant_print(filters, FALSE);
      request.filters = printed;
      g_free(printed);
      g_variant_unref(filters);
    }
    // The handle is built from the caller's unique name, minus its leading ':' and with dots
    // turned into underscores, followed by the token. For example, ":1.42" with token "t" gives
    // .../request/1_42/t.
    std::string senderPart = sender + 1;
    for (char& c : senderPart) {
      if (c == '.') c = '_';
    }
    std::string handle = "/org/freedesktop/portal/desktop/request/" + senderPart + "/" + token;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

    guint32 code = 0;
    std::string uri;
    {
      std::lock_guard lock(portal->mutex_);
      portal->requests_.push_back(std::move(request));
      // code_ and uri_ are copied under the lock, because answer can change them from the test
      // thread.
      code = portal->code_;
      uri = portal->uri_;
    }
    // OpenURI calls are only recorded and get no Response signal. The OpenFile Response is sent
    // after the method reply.
    if (std::string(method) == "OpenFile") {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // An empty URI sends no "uris" entry, as for a cancel or a failure.
      if (!uri.empty()) {
        const gchar* uris[] = {uri.c_str(), nullptr};
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
      }
      // The signal goes to the caller only, from the handle's path, on the Request interface.
      g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", code, &results), nullptr);
    }
    g_variant_unref(options);
  }

  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> owned_{false};
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  guint32 code_ = 0;
  std::string uri_;
  std::vector<Request> requests_;
};

// The shell as the program builds it on a desktop session: with the portal.
LinuxShell shellWithPortal() {
  // Only the session services are set, and every other option keeps its default.
  LinuxShell::Options options;
  options.session = makeSessionShellServices();
  return LinuxShell(std::move(options));
}

class PortalTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    auto daemon = platform::findOnSearchPath("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed (package dbus; scripts/setup.sh)";
    savedBus_ = platform::environmentVariable("DBUS_SESSION_BUS_ADDRESS");
    savedPath_ = platform::environmentVariable("PATH");
    // --nofork keeps the daemon as this child process. --print-address=1 writes its address to
    // standard output, which is captured in bus.txt.
    bus_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{base::pathToUtf8(*daemon), "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + base::pathToUtf8(home() / "bus")},
        home() / "bus.txt");
    // The address is complete once a newline follows it, and the daemon may take a moment to write
    // it.
    ASSERT_TRUE(waitFor([&] { return bus_->output().find('\n') != std::string::npos; }, std::chrono::seconds(20)))
        << bus_->output();
    address_ = std::string(base::trimSpace(bus_->output()));
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", address_);
    // No dialog tool to fall back to: an answer can only come from the portal.
    platform::setEnvironmentVariable("PATH", base::pathToUtf8(home() / "empty"));
    portal_ = std::make_unique<FakePortal>(address_);
    // Without the name, the shell's calls would not reach FakePortal, so the test stops here.
    ASSERT_TRUE(portal_->owned());
  }
  void TearDown() override {
    // The portal goes first, closing its connection while the daemon still runs. The daemon goes
    // next, and then each saved variable is restored or unset.
    portal_.reset();
    bus_.reset();
    for (auto& [name, value] : {std::pair{"DBUS_SESSION_BUS_ADDRESS", savedBus_}, std::pair{"PATH", savedPath_}}) {
      if (value) {
        platform::setEnvironmentVariable(name, *value);
      } else {
        platform::unsetEnvironmentVariable(name);
      }
    }
    SandboxedTest::TearDown();
  }

  std::optional<std::string> savedBus_;
  std::optional<std::string> savedPath_;
  std::unique_ptr<testing::ChildProcess> bus_;
  std::string address_;
  std::unique_ptr<FakePortal> portal_;
};

TEST_F(PortalTest, TheFileChooserAnswersWithTheChosenFileOrACancel) {
  auto chosen = home() / "My Configs" / "config & \"more\".json";
  // The portal answers with a file URI, so the name's space, & and quotes travel percent-encoded,
  // and the shell must decode them back to the same path.
  gchar* uri = g_filename_to_uri(chosen.c_str(), nullptr, nullptr);
  portal_->answer(0, uri);
  g_free(uri);

  LinuxShell shell = shellWithPortal();
  auto picked = shell.PickJSONFile("Import $(config) & more");
  ASSERT_TRUE(picked.has_value()) << picked.error().text();
  EXPECT_EQ(*picked, chosen);
  auto requests = portal_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "OpenFile");
  EXPECT_EQ(requests[0].text, "Import $(config) & more");
  EXPECT_NE(requests[0].filters.find("*.json"), std::string::npos) << requests[0].filters;

  // Code 1 with no URI is a cancel: a success with an empty path. The empty title is sent as
  // "Select config".
  portal_->answer(1, "");
  picked = shell.PickJSONFile("");
  ASSERT_TRUE(picked.has_value()) << picked.error().text();
  EXPECT_TRUE(picked->empty());
  EXPECT_EQ(portal_->requests().back().text, "Select config");

  // Code 2 is a failure, and PATH holds no dialog tool to fall back to.
  portal_->answer(2, "");
  EXPECT_FALSE(shell.PickJSONFile("x").has_value()) << "a failed dialog with no tool to fall back to";
}

TEST_F(PortalTest, WithoutXdgOpenAWebAddressGoesToThePortal) {
  const std::string url = "http://127.0.0.1:9092/?port=9090&secret=a;b";
  // PATH holds no xdg-open, so the address goes to the portal's OpenURI unchanged.
  ASSERT_TRUE(shellWithPortal().OpenURL(url).has_value());
  auto requests = portal_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "OpenURI");
  EXPECT_EQ(requests[0].text, url);
}

}  // namespace
}  // namespace tarnwick::desktop
