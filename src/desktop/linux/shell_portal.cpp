/*
 * Talks to the xdg-desktop-portal over the session bus to pick one JSON file and to open a web
 * address. Each call opens a PrivateBus, a dedicated connection whose signals go to a private main
 * context, and closes it on return. pickJsonFile subscribes to the Response signal at the request
 * path it predicts and then calls FileChooser.OpenFile. If the portal returns another handle it
 * moves the subscription, then iterates its own context until onResponse fills a Response or the
 * connection closes. openUri makes its call and returns without waiting for a Response.
 */
#include "desktop/linux/shell_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <string>

#include "platform/linux/gio_bus.h"

namespace tarnwick::desktop::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kCallTimeoutMs = 30000;

// A token no other request of this process uses.
std::string nextToken() {
  // The counter makes tokens differ within the process, and the random part varies them between
  // runs.
  static std::atomic<unsigned> counter{0};
  return "tarnwick" + std::to_string(g_random_int()) + "_" + std::to_string(counter++);
}

// A connection of its own to the session bus, with its signals delivered to a main
// context of its own, both gone with the scope.
class PrivateBus {
 public:
  PrivateBus() : context_(g_main_context_new()) {
    // Pushed as the thread-default context before connecting, so signal subscriptions made while
    // this object lives deliver to this context and run only when it is iterated.
    g_main_context_push_thread_default(context_);
    auto connected = platform::connectToBus();
    if (connected) {
      connection_ = *connected;
    } else {
      error_ = connected.error().text();
    }
  }
  ~PrivateBus() {
    if (connection_) {
      // Teardown runs in reverse order: the connection closes and is released before its context
      // is popped and freed.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  GMainContext* context() const { return context_; }
  const std::string& error() const { return error_; }

  // The object path the portal gives a request made with `token` by this connection.
  std::string requestPath(const std::string& token) const {
    // The portal builds request paths from the caller's unique bus name, without its colon and
    // with dots turned into underscores. Sender :1.42 and token tarnwick7_0 give
    // /org/freedesktop/portal/desktop/request/1_42/tarnwick7_0.
    std::string sender = g_dbus_connection_get_unique_name(connection_);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

 private:
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  std::string error_;
};

// Filled by onResponse: `arrived` ends the wait loop, `code` is the portal's response code and
// `uri` is the first chosen file. `code` stays at 2 until a response arrives.
struct Response {
  bool arrived = false;
  guint32 code = 2;
  std::string uri;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* response = static_cast<Response*>(data);
  GVariant* results = nullptr;
  // The signal carries a status and a vardict of results; only the first entry of "uris" is kept.
  g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
  const gchar** uris = nullptr;
  if (results && g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) response->uri = uris[0];
  // With ^a&s the strings are borrowed from `results`, so only the array is freed, before
  // `results` itself.
  g_free(uris);
  if (results) g_variant_unref(results);
  response->arrived = true;
}

GVariant* jsonFilter() {
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  // In portal filters, 0 marks a glob pattern and 1 marks a MIME type.
  g_variant_builder_add(&patterns, "(us)", 0U, "*.json");
  g_variant_builder_add(&patterns, "(us)", 1U, "application/json");
  // Returns a floating variant. Each call makes a new one, so the same filter can be used both in
  // the list and as current_filter.
  return g_variant_new("(s@a(us))", "JSON", g_variant_builder_end(&patterns));
}

GVariant* allFilesFilter() {
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  g_variant_builder_add(&patterns, "(us)", 0U, "*");
  return g_variant_new("(s@a(us))", "All files", g_variant_builder_end(&patterns));
}

}  // namespace

base::Result<std::filesystem::path> pickJsonFile(std::string_view title) {
  PrivateBus bus;
  if (!bus.connection()) return base::fail("file chooser portal: " + bus.error());

  std::string token = nextToken();
  std::string path = bus.requestPath(token);
  Response response;
  // Listening starts before the request, so a quick answer is not missed.
  guint subscription = g_dbus_connection_signal_subscribe(bus.connection(), nullptr, "org.freedesktop.portal.Request",
                                                          "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          onResponse, &response, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Asks for one file in a modal dialog; handle_token lets the request path match the one
  // predicted above.
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  GVariantBuilder filters;
  g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
  g_variant_builder_add_value(&filters, jsonFilter());
  g_variant_builder_add_value(&filters, allFilesFilter());
  g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  // The JSON filter is built again with identical content, so current_filter matches one of the
  // listed filters.
  g_variant_builder_add(&options, "{sv}", "current_filter", jsonFilter());

  std::string titleText(title);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.connection(), kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ss@a{sv})", "", titleText.c_str(), g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    // On a failed call, the subscription is dropped before PrivateBus closes the connection.
    g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
    return base::fail("file chooser portal: " + platform::takeErrorMessage(error));
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  if (path != handle) {
    // Portals older than the handle_token option choose the path themselves.
    g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
    subscription =
        g_dbus_connection_signal_subscribe(bus.connection(), nullptr, "org.freedesktop.portal.Request", "Response",
                                           handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &response, nullptr);
  }
  g_variant_unref(reply);

  // The user takes as long as they like; a portal that goes away ends the wait.
  while (!response.arrived && !g_dbus_connection_is_closed(bus.connection())) {
    GSource* tick = g_timeout_source_new(1000);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, bus.context());
    g_main_context_iteration(bus.context(), TRUE);
    // Each tick is destroyed after one iteration, so sources do not pile up in the context.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);

  if (!response.arrived) return base::fail("file chooser portal: the session bus went away");
  if (response.code == 1) return std::filesystem::path();  // cancelled
  // Any code other than 0 or 1 is a failure rather than a cancel.
  if (response.code != 0) return base::fail("file chooser portal: the dialog failed");
  // A success without a URI gives an empty path, the same result as a cancel.
  if (response.uri.empty()) return std::filesystem::path();
  gchar* file = g_filename_from_uri(response.uri.c_str(), nullptr, nullptr);
  // A URI that names no local file fails to convert and is reported as an error.
  if (!file) return base::fail("file chooser portal: not a local file: " + response.uri);
  std::filesystem::path chosen(file);
  g_free(file);
  return chosen;
}

base::Status openUri(std::string_view uri) {
  PrivateBus bus;
  if (!bus.connection()) return base::fail("open URI portal: " + bus.error());
  std::string text(uri);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(nextToken().c_str()));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.connection(), kPortalName, kPortalPath, "org.freedesktop.portal.OpenURI", "OpenURI",
      g_variant_new("(ss@a{sv})", "", text.c_str(), g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  // Success means the portal accepted the request. The returned handle is dropped and no Response
  // is awaited.
  if (!reply) return base::fail("open URI portal: " + platform::takeErrorMessage(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace tarnwick::desktop::portal
