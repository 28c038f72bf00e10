/*
 * Implements the proxy Store over GSettings. Each session opens the main proxy schema and its
 * http, https and socks children, and translates their values to and from the store's on/off,
 * server and bypass texts through desktop_settings. One Memory is created per GnomeStore and
 * handed to every session. It remembers across sessions whether switching on replaced an automatic
 * configuration, and its mutex serialises the read-then-write of the mode. open checks that the
 * main schema exists before any Settings is built.
 */
#include "sysproxy/linux/gnome_store.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "sysproxy/desktop_settings.h"

namespace tarnwick::sysproxy {
namespace {

using desktop_settings::HostPort;

constexpr const char* kSchema = "org.gnome.system.proxy";

// A GSettings object released with its scope.
struct Settings {
  // Owns the reference returned by g_settings_new and drops it on destruction. Copying is deleted,
  // so the reference is released only once.
  explicit Settings(const char* schema) : object(g_settings_new(schema)) {}
  ~Settings() { g_object_unref(object); }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  GSettings* object;
};

std::string stringOf(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  // A null result reads as the empty string. The copy is made before g_free releases the GLib
  // string.
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

HostPort endpointOf(GSettings* settings) {
  HostPort endpoint{stringOf(settings, "host"), g_settings_get_int(settings, "port")};
  // A port of zero or below means no proxy for that protocol. The host is cleared so that
  // serverText leaves the protocol out.
  if (endpoint.port <= 0) endpoint.host.clear();
  return endpoint;
}

base::Status refused(std::string_view key) {
  return base::fail("GNOME proxy setting " + std::string(key) + " is not writable");
}

}  // namespace

class GnomeStore::SettingsSession : public Store::Session {
 public:
  explicit SettingsSession(std::shared_ptr<Memory> memory) : memory_(std::move(memory)) {}

  // Only "manual" reads as on; "auto" and "none" both read as 0.
  base::Result<std::uint32_t> readProxyEnable() override { return stringOf(proxy_.object, "mode") == "manual" ? 1 : 0; }

  base::Result<std::string> readProxyServer() override {
    return desktop_settings::serverText(
        {endpointOf(http_.object), endpointOf(https_.object), endpointOf(socks_.object)});
  }

  base::Result<std::string> readProxyOverride() override {
    gchar** hosts = g_settings_get_strv(proxy_.object, "ignore-hosts");
    std::string list;
    // The array is null-terminated. Its entries are joined with ";" to match the store's bypass
    // form, and the array is freed after copying.
    for (gchar** host = hosts; host && *host; ++host) {
      if (!list.empty()) list += ';';
      list += *host;
    }
    g_strfreev(hosts);
    return list;
  }

  base::Status writeProxyEnable(std::uint32_t value) override {
    std::lock_guard lock(memory_->mutex);
    auto mode = stringOf(proxy_.object, "mode");
    std::string wanted;
    if (value != 0) {
      // Example: switching on from mode "auto" sets replacedAutomatic. A later switch-off from
      // "manual" restores "auto" instead of "none" and clears the flag.
      if (mode == "auto") memory_->replacedAutomatic = true;
      wanted = "manual";
    } else if (mode == "manual") {
      wanted = memory_->replacedAutomatic ? "auto" : "none";
      memory_->replacedAutomatic = false;
    } else {
      return {};  // no manual proxy on: nothing to switch off
    }
    if (!g_settings_set_string(proxy_.object, "mode", wanted.c_str())) return refused("mode");
    return {};
  }

  base::Status writeProxyServer(std::string_view value) override {
    auto endpoints = desktop_settings::endpointsOf(value);
    for (auto [settings, endpoint] :
         {std::pair{http_.object, &endpoints.http}, std::pair{https_.object, &endpoints.https},
          std::pair{socks_.object, &endpoints.socks}}) {
      // All three child schemas are written. A protocol missing from the server text gets an empty
      // host and port 0. The loop stops at the first refused key, and schemas written before it
      // keep their new values.
      if (!g_settings_set_string(settings, "host", endpoint->host.c_str())) return refused("host");
      if (!g_settings_set_int(settings, "port", endpoint->host.empty() ? 0 : endpoint->port)) return refused("port");
    }
    return {};
  }

  base::Status writeProxyOverride(std::string_view value) override {
    auto hosts = desktop_settings::bypassHosts(value);
    std::vector<const gchar*> list;
    for (const auto& host : hosts) list.push_back(host.c_str());
    // g_settings_set_strv takes a null-terminated array. The pointers stay valid because `hosts`
    // lives past the call.
    list.push_back(nullptr);
    if (!g_settings_set_strv(proxy_.object, "ignore-hosts", list.data())) return refused("ignore-hosts");
    return {};
  }

 private:
  std::shared_ptr<Memory> memory_;
  Settings proxy_{kSchema};
  Settings http_{"org.gnome.system.proxy.http"};
  Settings https_{"org.gnome.system.proxy.https"};
  Settings socks_{"org.gnome.system.proxy.socks"};
};

bool GnomeStore::schemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

base::Result<std::unique_ptr<Store::Session>> GnomeStore::open() {
  // GSettings ends the process on a missing schema, so look first.
  if (!schemaInstalled())
    return base::fail("the GNOME proxy settings schema (org.gnome.system.proxy) is not installed");
  return std::make_unique<SettingsSession>(memory_);
}

// g_settings_sync waits until pending writes have been handed to the settings backend.
void GnomeStore::refresh() { g_settings_sync(); }

}  // namespace tarnwick::sysproxy
