/*
 * Starts a private dbus-daemon per test and connects peers to it. SessionBus makes a temporary
 * folder and launches the daemon through env, with either the session configuration or a generated
 * one. It learns the bus address from the first line the daemon prints. BusPeer opens a connection
 * to that address and runs a GLib main loop on a thread of its own. onThread hands work to that
 * loop and blocks until it has run, so exports and subscriptions made there are served by the
 * peer's context.
 */
#include "support/session_bus.h"

#include <stdlib.h>

#include <future>

#include "support/sandbox.h"

namespace tarnwick::testing {
namespace {

// A session bus that starts no services on demand and lets everyone talk to everyone.
constexpr std::string_view kConfig =
    R"xml(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";

}  // namespace

SessionBus::SessionBus(Services services, const std::vector<std::string>& environment) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bus-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure folder_ stays empty and no daemon starts, so
  // address() stays empty.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  std::string socket = (folder_ / "socket").string();
  std::vector<std::string> command{"/usr/bin/env"};
  command.insert(command.end(), environment.begin(), environment.end());
  // --print-address makes the daemon write its address and a newline to its output, which the wait
  // below reads.
  command.insert(command.end(), {"/usr/bin/dbus-daemon", "--nofork", "--print-address"});
  if (services == Services::Installed) {
    command.push_back("--session");
    command.push_back("--address=unix:path=" + socket);
  } else {
    std::string config(kConfig);
    // 8 is the length of "@SOCKET@", which is replaced by the socket path inside the new folder.
    config.replace(config.find("@SOCKET@"), 8, socket);
    writeFile(folder_ / "bus.conf", config);
    command.push_back("--config-file=" + (folder_ / "bus.conf").string());
  }
  daemon_ = std::make_unique<ChildProcess>(command, folder_ / "daemon.log");
  if (!daemon_->started()) return;
  waitFor(
      [this] {
        auto output = daemon_->output();
        auto end = output.find('\n');
        // Only a complete first line beginning with unix: is taken as the address; a partial line
        // waits for the next poll.
        if (end != std::string::npos && output.starts_with("unix:")) {
          address_ = output.substr(0, end);
          return true;
        }
        // A daemon that cannot start says so and ends: no point waiting further.
        return output.find("Failed to start message bus") != std::string::npos;
      },
      std::chrono::seconds(20));
}

SessionBus::~SessionBus() {
  // The daemon is stopped before its folder, which holds its socket, log and configuration, is
  // removed.
  if (daemon_) daemon_->stop();
  daemon_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string SessionBus::log() const { return daemon_ ? daemon_->output() : "dbus-daemon was not started"; }

BusPeer::BusPeer(const std::string& address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    ADD_FAILURE() << "connect to the test bus: " << (error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  std::promise<void> running;
  // running lives on the constructor's stack; the wait below keeps it alive until the thread has
  // set it.
  thread_ = std::thread([this, &running] {
    // Made the thread-default context here so that what is set up through onThread is dispatched
    // by this loop.
    g_main_context_push_thread_default(context_);
    running.set_value();
    g_main_loop_run(loop_);
    // What the loop still owes (replies, released subscriptions) before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  });
  running.get_future().wait();
}

BusPeer::~BusPeer() {
  // The quit is run by the loop itself; join then waits for the drain that follows it.
  onThread([this] { g_main_loop_quit(loop_); });
  thread_.join();
  if (connection_) {
    // The connection is closed only after the loop thread has been joined.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusPeer::onThread(const std::function<void()>& work) {
  struct Call {
    const std::function<void()>* work;
    std::promise<void> done;
  } call{&work, {}};
  auto future = call.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        (*call->work)();
        call->done.set_value();
        // The source runs once and is then dropped.
        return G_SOURCE_REMOVE;
      },
      &call);
  future.wait();
}

}  // namespace tarnwick::testing
