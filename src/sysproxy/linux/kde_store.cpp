/*
 * Implements the proxy Store for KDE by running the kreadconfig and kwriteconfig tools on the
 * Proxy Settings group of kioslaverc. Each key costs one process, with a time limit. Sessions map
 * ProxyType, the three per-protocol proxy keys and NoProxyFor onto the store's on/off, server and
 * bypass texts through desktop_settings. A Memory shared by all sessions of one KdeStore keeps any
 * non-manual ProxyType that switching on replaced; its mutex covers both the read and the write.
 * refresh then asks KIO over the session bus to read the file again.
 */
#include "sysproxy/linux/kde_store.h"

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/linux/gio_bus.h"
#include "platform/process.h"
#include "sysproxy/desktop_settings.h"

namespace tarnwick::sysproxy {
namespace {

using desktop_settings::HostPort;

constexpr std::string_view kFile = "kioslaverc";
constexpr std::string_view kGroup = "Proxy Settings";
// Limit for each tool run, whether it reads or writes.
constexpr auto kToolTimeLimit = std::chrono::seconds(20);

}  // namespace

class KdeStore::ConfigSession : public Store::Session {
 public:
  ConfigSession(const Tools& tools, std::shared_ptr<Memory> memory) : tools_(tools), memory_(std::move(memory)) {}

  base::Result<std::uint32_t> readProxyEnable() override {
    auto type = read("ProxyType");
    if (!type) return std::unexpected(type.error());
    // An empty output is an error rather than off. Any value other than "1" reads as off.
    if (type->empty()) return base::fail("read ProxyType: not set");
    return *type == "1" ? 1 : 0;
  }

  base::Result<std::string> readProxyServer() override {
    desktop_settings::Endpoints endpoints;
    for (auto [key, endpoint] : {std::pair{"httpProxy", &endpoints.http}, std::pair{"httpsProxy", &endpoints.https},
                                 std::pair{"socksProxy", &endpoints.socks}}) {
      auto value = read(key);
      if (!value) return std::unexpected(value.error());
      *endpoint = desktop_settings::parseKdeProxyValue(*value).value_or(HostPort{});
    }
    return desktop_settings::serverText(endpoints);
  }

  base::Result<std::string> readProxyOverride() override {
    auto value = read("NoProxyFor");
    if (!value) return std::unexpected(value.error());
    std::string list;
    // KDE separates entries with commas. They are trimmed and joined again with ";" for the store.
    base::forEachPiece(*value, ',', [&](std::string_view host) {
      host = base::trimSpace(host);
      if (host.empty()) return;
      if (!list.empty()) list += ';';
      list += host;
    });
    return list;
  }

  base::Status writeProxyEnable(std::uint32_t value) override {
    std::lock_guard lock(memory_->mutex);
    auto type = read("ProxyType");
    if (!type) return std::unexpected(type.error());
    // An unset ProxyType counts as "0", no proxy.
    std::string current = type->empty() ? "0" : *type;
    std::string wanted;
    if (value != 0) {
      // Example: switching on from ProxyType "2" remembers "2", and a later switch-off from "1"
      // writes "2" back. Without a remembered value, switching off writes "0".
      if (current != "0" && current != "1") memory_->replacedType = current;
      wanted = "1";
    } else if (current == "1") {
      wanted = memory_->replacedType.empty() ? "0" : memory_->replacedType;
      memory_->replacedType.clear();
    } else {
      return {};  // no manual proxy on: nothing to switch off
    }
    return write("ProxyType", wanted);
  }

  base::Status writeProxyServer(std::string_view value) override {
    auto endpoints = desktop_settings::endpointsOf(value);
    // KDE's own settings page writes an https proxy with the http scheme as well.
    if (auto written = write("httpProxy", desktop_settings::kdeProxyValue("http", endpoints.http)); !written) {
      return written;
    }
    if (auto written = write("httpsProxy", desktop_settings::kdeProxyValue("http", endpoints.https)); !written) {
      return written;
    }
    return write("socksProxy", desktop_settings::kdeProxyValue("socks", endpoints.socks));
  }

  base::Status writeProxyOverride(std::string_view value) override {
    std::string list;
    // bypassHosts drops "<local>" and turns address wildcards into networks before the entries are
    // joined with commas.
    for (const auto& host : desktop_settings::bypassHosts(value)) {
      if (!list.empty()) list += ',';
      list += host;
    }
    return write("NoProxyFor", list);
  }

 private:
  base::Result<std::string> read(std::string_view key) {
    // The tool's error output is asked to be kept apart, so that only the value reaches
    // run->output.
    auto run = platform::runProcess(
        {.program = tools_.read,
         .arguments = {"--file", std::string(kFile), "--group", std::string(kGroup), "--key", std::string(key)},
         .separateErrorOutput = true},
        kToolTimeLimit);
    if (!run) return base::failWrap(base::format("read %s", key), run.error());
    if (run->exitCode != 0)
      return base::fail(
          base::format("read %s: %s exited with %d", key, tools_.read.filename().string(), run->exitCode));
    std::string value = std::move(run->output);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }

  base::Status write(std::string_view key, std::string_view value) {
    auto run = platform::runProcess({.program = tools_.write,
                                     .arguments = {"--file", std::string(kFile), "--group", std::string(kGroup),
                                                   "--key", std::string(key), std::string(value)}},
                                    kToolTimeLimit);
    if (!run) return base::failWrap(base::format("write %s", key), run.error());
    if (run->exitCode != 0) {
      // The message carries the tool's trimmed output to show why the write was refused.
      return base::fail(base::format("write %s: %s exited with %d: %s", key, tools_.write.filename().string(),
                                     run->exitCode, base::trimSpace(run->output)));
    }
    return {};
  }

  Tools tools_;
  std::shared_ptr<Memory> memory_;
};

std::optional<KdeStore::Tools> KdeStore::findTools() {
  auto version = platform::environmentVariable("KDE_SESSION_VERSION").value_or("");
  // The version the session reports is tried first, then the other one; without
  // KDE_SESSION_VERSION, 6 comes first. The reader and the writer must come from the same version.
  std::vector<std::string> versions =
      version == "5" ? std::vector<std::string>{"5", "6"} : std::vector<std::string>{"6", "5"};
  for (const auto& candidate : versions) {
    auto reader = platform::findOnSearchPath("kreadconfig" + candidate);
    auto writer = platform::findOnSearchPath("kwriteconfig" + candidate);
    if (reader && writer) return Tools{*reader, *writer};
  }
  return std::nullopt;
}

KdeStore::KdeStore(Tools tools) : tools_(std::move(tools)) {}

base::Result<std::unique_ptr<Store::Session>> KdeStore::open() {
  // Opening runs no tool, so any failure shows up only at the first read or write.
  return std::make_unique<ConfigSession>(tools_, memory_);
}

void KdeStore::refresh() {
  // KIO reads the file again when the scheduler's signal arrives; without a session bus
  // there is nobody to tell.
  auto connected = platform::connectToBus();
  if (!connected) return;
  GDBusConnection* bus = *connected;
  GError* error = nullptr;
  // The signal carries one empty string argument and no destination, so every listener on the bus
  // can receive it. An emission error is cleared and otherwise ignored.
  g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler", "reparseSlaveConfiguration",
                                g_variant_new("(s)", ""), &error);
  g_clear_error(&error);
  // Flushing makes the signal leave before the connection that this function opened is closed and
  // released.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace tarnwick::sysproxy
