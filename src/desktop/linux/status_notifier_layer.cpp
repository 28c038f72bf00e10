/*
 * Publishes the tray icon and its menu on D-Bus as a StatusNotifierItem object plus a dbusmenu
 * object, both served from a private GLib main context that `Run` drives on its calling thread.
 * Other threads change the MenuTree or the mutex-guarded fields, then queue a single idle `flush`
 * on that context, which turns a burst of changes into at most one signal of each kind. `connect`
 * prepares the connection, context, loop, introspection data and a unique bus name. `Run` exports
 * the objects, owns the name and registers with the watcher whenever both the name and a watcher
 * are present; on the way out it withdraws, drains pending sources, calls the exit callback and
 * closes click channels. `openStatusNotifierLayer` refuses a session whose watcher is missing or
 * reports no host.
 */
#include "desktop/linux/status_notifier_layer.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "desktop/linux/dbus_menu.h"
#include "desktop/linux/icon_pixmaps.h"
#include "platform/linux/gio_bus.h"

namespace tarnwick::desktop {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 5000;
// Icons converted once each: the controller switches between three.
constexpr std::size_t kIconCacheSize = 8;

// Served by `onItemCall` and `onItemProperty`. Only its first interface is exported, and
// properties are read-only because the vtable has no setter.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// Keeps bus names distinct between layers of one process: with pid 4242, the first layer is
// "org.kde.StatusNotifierItem-4242-1" and the second is "...-2".
std::atomic<int> itemCounter{0};

// One (width, height, bytes) tuple per pixmap. An empty vector yields an empty array, which serves
// as "no image" for the overlay, attention and tooltip icons.
GVariant* pixmapArray(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Fields above `mutex` are set in `connect` and only read afterwards. `tree` has its own lock.
// `mutex` guards the block from `running` through `iconCache`.
struct StatusNotifierLayer::Impl {
  StatusNotifierOptions options;
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* itemInfo = nullptr;
  GDBusNodeInfo* menuInfo = nullptr;
  std::string busName;
  MenuTree tree;

  std::mutex mutex;
  // True only between export and the loop's end. While it is false, changes only touch the data
  // and queue no flush.
  bool running = false;
  // Set by `Quit` or a stop signal. It makes later `Quit` calls return at once and lets `Run` skip
  // a loop that was already told to end.
  bool quit = false;
  // Keeps at most one `flush` source queued, however many changes arrive before it runs.
  bool flushScheduled = false;
  // Starts at 1 and grows by one per layout change. It is sent in LayoutUpdated and handed to the
  // dbusmenu call handler.
  std::uint32_t revision = 1;
  // A set, so changing entry 4 three times reports it once.
  std::set<ItemId> changedEntries;
  bool layoutChanged = false;
  bool iconChanged = false;
  bool tooltipChanged = false;
  std::vector<Pixmap> pixmaps;
  std::string tooltip;
  // Keyed by the full icon bytes and limited by `kIconCacheSize`; see `SetIcon`.
  std::map<std::string, std::vector<Pixmap>> iconCache;

  // Used by the `Run` thread only.
  guint itemRegistration = 0;
  guint menuRegistration = 0;
  guint nameOwnership = 0;
  guint watcherWatch = 0;
  bool nameAcquired = false;
  bool watcherPresent = false;
  // Runs the ready callback. It is joined both at the end of `Run` and in the destructor.
  std::thread readyTask;

  // Channels are closed before the join so that a ready task waiting for a click can finish. Only
  // then is the connection closed.
  ~Impl() {
    tree.closeChannels();
    if (readyTask.joinable()) readyTask.join();
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
    if (itemInfo) g_dbus_node_info_unref(itemInfo);
    if (menuInfo) g_dbus_node_info_unref(menuInfo);
  }

  // --- changes from any thread ---

  void schedule(GSourceFunc function) {
    // Runs `function` once on whichever thread iterates `context`. Attaching takes the context's
    // own reference, so dropping ours at once is correct.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }

  // The lock argument only shows that the caller holds `mutex`. Flags set while not running stay
  // set until `Run` clears them.
  void scheduleFlush(std::unique_lock<std::mutex>&) {
    if (!running || flushScheduled) return;
    flushScheduled = true;
    schedule(&Impl::flush);
  }

  void entryChanged(ItemId id) {
    std::unique_lock lock(mutex);
    changedEntries.insert(id);
    scheduleFlush(lock);
  }

  // The revision grows on every call, even when several calls share one flush. The signal then
  // carries the newest value: three adds before a flush send one LayoutUpdated with revision 4.
  void layoutChangedNow() {
    std::unique_lock lock(mutex);
    ++revision;
    layoutChanged = true;
    scheduleFlush(lock);
  }

  // --- the `Run` thread ---

  static gboolean flush(gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    std::set<ItemId> entries;
    bool layout = false;
    bool icon = false;
    bool tip = false;
    std::uint32_t currentRevision = 0;
    {
      std::lock_guard lock(self.mutex);
      self.flushScheduled = false;
      // A flush dispatched during `Run`'s final drain does nothing. Its flags stay for the next
      // `Run` to clear.
      if (!self.running) return G_SOURCE_REMOVE;
      entries.swap(self.changedEntries);
      layout = std::exchange(self.layoutChanged, false);
      icon = std::exchange(self.iconChanged, false);
      tip = std::exchange(self.tooltipChanged, false);
      currentRevision = self.revision;
    }
    if (!entries.empty()) {
      self.emit(dbus_menu::kObjectPath, dbus_menu::kInterface, "ItemsPropertiesUpdated",
                dbus_menu::itemsPropertiesUpdated(self.tree, entries));
    }
    if (layout) {
      // Parent 0, the root, tells the host to reread the whole menu.
      self.emit(dbus_menu::kObjectPath, dbus_menu::kInterface, "LayoutUpdated",
                g_variant_new("(ui)", currentRevision, 0));
    }
    // NewIcon and NewToolTip carry no data; the host reads IconPixmap or ToolTip back through
    // `itemProperty`.
    if (icon) self.emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    if (tip) self.emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    return G_SOURCE_REMOVE;
  }

  static gboolean quitLoop(gpointer data) {
    g_main_loop_quit(static_cast<Impl*>(data)->loop);
    return G_SOURCE_REMOVE;
  }

  // Returns G_SOURCE_CONTINUE so the source stays installed until `Run` destroys it. Setting
  // `quit` makes a later `Quit` a no-op.
  static gboolean onStopSignal(gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    base::log::line("status notifier: stop signal received, quitting");
    {
      std::lock_guard lock(self.mutex);
      self.quit = true;
    }
    g_main_loop_quit(self.loop);
    return G_SOURCE_CONTINUE;
  }

  // SIGINT, SIGTERM and SIGHUP (a session that ends, a terminal that closes) end `Run` the
  // way `Quit` does, so the exit callback still puts the user's settings back.
  std::vector<GSource*> watchStopSignals() {
    std::vector<GSource*> sources;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      GSource* source = g_unix_signal_source_new(number);
      g_source_set_callback(source, &Impl::onStopSignal, this, nullptr);
      g_source_attach(source, context);
      sources.push_back(source);
    }
    return sources;
  }

  // A null destination broadcasts the signal. A failed send is only logged, and the next change
  // sends again.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, parameters, &error)) {
      base::log::printf("status notifier: %s: %s", signal, platform::takeErrorMessage(error));
    }
  }

  // Runs on the loop thread. Only the icon and tooltip need `mutex`; the options do not change
  // after `connect`. Each remaining declared property (IconThemePath, IconName, OverlayIconName,
  // AttentionIconName, AttentionMovieName) has type s, so the empty-string fallback matches it.
  GVariant* itemProperty(std::string_view name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(options.id.c_str());
    if (name == "Title") return g_variant_new_string(options.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(dbus_menu::kObjectPath);
    if (name == "IconPixmap") {
      std::lock_guard lock(mutex);
      return pixmapArray(pixmaps);
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmapArray({});
    if (name == "ToolTip") {
      std::lock_guard lock(mutex);
      // The tuple is icon name, icon pixmaps, title and description. Only the title carries the
      // text.
      return g_variant_new("(s@a(iiay)ss)", "", pixmapArray({}), tooltip.c_str(), "");
    }
    // IconThemePath, IconName and the other names: none.
    return g_variant_new_string("");
  }

  static void onItemCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer) {
    // The menu is the item's only action: Activate, ContextMenu and the rest do nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* onItemProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                  gpointer data) {
    return static_cast<Impl*>(data)->itemProperty(name);
  }

  // The revision is read under `mutex` before the call is handled. The click callback offers an
  // event only when `clickable` holds for the entry and all its ancestors.
  static void onMenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    std::uint32_t currentRevision = 0;
    {
      std::lock_guard lock(self.mutex);
      currentRevision = self.revision;
    }
    dbus_menu::handleCall(self.tree, currentRevision, method, parameters, invocation, [&self](ItemId id) {
      if (!self.tree.clickable(id)) return;
      if (MenuItem* item = self.tree.item(id)) item->clicked().offer();
    });
  }

  // The menu's properties do not depend on this layer, so no instance data is passed.
  static GVariant* onMenuProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                  gpointer) {
    return dbus_menu::property(name);
  }

  // The reply carries nothing needed. Only a failure other than cancellation is worth logging.
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // Cancelled when the layer ends before the watcher answered.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        base::log::printf("status notifier: the watcher refused the item: %s", platform::takeErrorMessage(error));
      } else {
        g_error_free(error);
      }
      return;
    }
    g_variant_unref(reply);
  }

  // Called whenever the name is ours and a watcher is present, so a new watcher (a panel
  // that restarted) learns of the item again.
  void registerWithWatcher() {
    // The call is asynchronous, so the loop keeps serving the watcher's own property reads while
    // it answers.
    if (!nameAcquired || !watcherPresent) return;
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           nullptr, &Impl::onRegistered, nullptr);
  }

  static void onNameAcquired(GDBusConnection*, const char*, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    self.nameAcquired = true;
    self.registerWithWatcher();
  }

  // Clears the flag so no registration happens until the name is acquired again. The log line
  // appears only when the name had been held or the layer was running.
  static void onNameLost(GDBusConnection*, const char* name, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (self.nameAcquired || self.running) base::log::printf("status notifier: lost the bus name %s", name);
    self.nameAcquired = false;
  }

  // Each appearance registers again, which is how a restarted panel learns of the item.
  static void onWatcherAppeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    (void)owner;
    self.watcherPresent = true;
    self.registerWithWatcher();
  }

  static void onWatcherVanished(GDBusConnection*, const char*, gpointer data) {
    auto& self = *static_cast<Impl*>(data);
    if (self.watcherPresent) base::log::line("status notifier: the watcher went away; waiting for it to come back");
    self.watcherPresent = false;
  }

  // Vtables are static because GLib keeps pointers to them for as long as the object stays
  // registered. The name is requested only after both objects exist, so the watcher never sees a
  // name without an item behind it. If the menu export fails, the item registration stays set for
  // `withdraw` to undo.
  bool exportObjects() {
    static const GDBusInterfaceVTable itemTable{&Impl::onItemCall, &Impl::onItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuTable{&Impl::onMenuCall, &Impl::onMenuProperty, nullptr, {}};
    GError* error = nullptr;
    itemRegistration = g_dbus_connection_register_object(connection, kItemPath, itemInfo->interfaces[0], &itemTable,
                                                         this, nullptr, &error);
    if (itemRegistration == 0) {
      base::log::printf("status notifier: export the item: %s", platform::takeErrorMessage(error));
      return false;
    }
    menuRegistration = g_dbus_connection_register_object(connection, dbus_menu::kObjectPath, menuInfo->interfaces[0],
                                                         &menuTable, this, nullptr, &error);
    if (menuRegistration == 0) {
      base::log::printf("status notifier: export the menu: %s", platform::takeErrorMessage(error));
      return false;
    }
    nameOwnership = g_bus_own_name_on_connection(connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                 &Impl::onNameAcquired, &Impl::onNameLost, this, nullptr);
    watcherWatch = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::onWatcherAppeared, &Impl::onWatcherVanished, this, nullptr);
    return true;
  }

  // Undoes `exportObjects` in reverse order. Zeroing the ids makes a second call harmless.
  void withdraw() {
    if (watcherWatch) g_bus_unwatch_name(watcherWatch);
    if (nameOwnership) g_bus_unown_name(nameOwnership);
    if (menuRegistration) g_dbus_connection_unregister_object(connection, menuRegistration);
    if (itemRegistration) g_dbus_connection_unregister_object(connection, itemRegistration);
    watcherWatch = nameOwnership = menuRegistration = itemRegistration = 0;
    // The name's release must reach the bus before the caller goes on (or the process ends).
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
};

StatusNotifierLayer::StatusNotifierLayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where `Impl` is complete, so the unique_ptr can destroy it.
StatusNotifierLayer::~StatusNotifierLayer() = default;

// Only a failed bus connection is reported. Nothing is exported and no loop runs until `Run`.
base::Result<std::unique_ptr<StatusNotifierLayer>> StatusNotifierLayer::connect(StatusNotifierOptions options) {
  auto connected = platform::connectToBus(options.busAddress);
  if (!connected) return base::fail(connected.error());
  GDBusConnection* connection = *connected;
  // The process goes on when the bus goes away; the layer only stops being seen.
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->connection = connection;
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->itemInfo = g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr);
  impl->menuInfo = g_dbus_node_info_new_for_xml(dbus_menu::introspection(), nullptr);
  impl->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++itemCounter);
  return std::unique_ptr<StatusNotifierLayer>(new StatusNotifierLayer(std::move(impl)));
}

// The order matters: push the context, install signal handlers, export, mark running, start the
// ready task, loop. Then in reverse: stop running, withdraw, drop the handlers, drain, pop, exit
// callback, close channels, join.
void StatusNotifierLayer::Run(std::function<void()> onReady, std::function<void()> onExit) {
  Impl& impl = *impl_;
  // GDBus dispatches method calls, name callbacks and async replies in the thread-default context
  // at registration time. This push must therefore come before `exportObjects`, so that everything
  // is served by `loop`.
  g_main_context_push_thread_default(impl.context);
  auto stopSignals = impl.watchStopSignals();
  bool exported = impl.exportObjects();
  bool quitEarly = false;
  {
    std::lock_guard lock(impl.mutex);
    // From here on, changes from other threads queue flushes.
    impl.running = true;
    // The host reads everything afresh when the item appears.
    impl.changedEntries.clear();
    impl.layoutChanged = impl.iconChanged = impl.tooltipChanged = false;
    quitEarly = impl.quit;
  }
  // Without the item on the bus the controller would build a menu nobody sees; the loop
  // still runs so that `Quit` ends it like any other.
  if (exported) {
    // The ready callback runs on its own thread so it can call layer operations and block on
    // clicks while this thread serves D-Bus. It never runs when export failed.
    impl.readyTask = std::thread([onReady = std::move(onReady)] {
      if (onReady) onReady();
    });
  }
  if (!quitEarly) g_main_loop_run(impl.loop);
  {
    std::lock_guard lock(impl.mutex);
    // Cleared before withdrawing so flushes dispatched in the drain below return early and no new
    // ones are queued.
    impl.running = false;
  }
  impl.withdraw();
  for (GSource* source : stopSignals) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Dispatches, without blocking, whatever is already pending (a flush, `quitLoop`, GDBus
  // callbacks) while the context is still thread-default.
  while (g_main_context_iteration(impl.context, FALSE)) {
  }
  g_main_context_pop_thread_default(impl.context);
  if (onExit) onExit();
  // Closing first lets a ready task waiting on a click return, so the join does not wait forever.
  impl.tree.closeChannels();
  if (impl.readyTask.joinable()) impl.readyTask.join();
}

// The `quit` check under `mutex` makes only the first call, or the first after a stop signal,
// queue `quitLoop`.
void StatusNotifierLayer::Quit() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->quit) return;
  impl_->quit = true;
  // Through the loop's own queue, so a quit that comes before the loop starts still ends it.
  impl_->schedule(&Impl::quitLoop);
}

// The tree takes its own lock; `layoutChangedNow` then takes `mutex`. The two locks are never held
// together here.
MenuItem& StatusNotifierLayer::AddMenuItem(std::string_view title, std::string_view tooltip) {
  MenuItem& item = impl_->tree.add(nullptr, title, tooltip, false, false);
  impl_->layoutChangedNow();
  return item;
}

MenuItem& StatusNotifierLayer::AddSubMenuItem(MenuItem& parent, std::string_view title, std::string_view tooltip) {
  MenuItem& item = impl_->tree.add(&parent, title, tooltip, false, false);
  impl_->layoutChangedNow();
  return item;
}

MenuItem& StatusNotifierLayer::AddSubMenuItemCheckbox(MenuItem& parent, std::string_view title,
                                                      std::string_view tooltip, bool checked) {
  MenuItem& item = impl_->tree.add(&parent, title, tooltip, true, checked);
  impl_->layoutChangedNow();
  return item;
}

// The separator uses an id from the same counter but gets no MenuItem.
void StatusNotifierLayer::AddSeparator() {
  impl_->tree.addSeparator();
  impl_->layoutChangedNow();
}

void StatusNotifierLayer::SetTitle(MenuItem& item, std::string_view title) {
  impl_->tree.setTitle(item, title);
  impl_->entryChanged(item.id());
}

void StatusNotifierLayer::Check(MenuItem& item) {
  impl_->tree.setChecked(item, true);
  impl_->entryChanged(item.id());
}

void StatusNotifierLayer::Uncheck(MenuItem& item) {
  impl_->tree.setChecked(item, false);
  impl_->entryChanged(item.id());
}

// Hiding and showing report a changed entry, not a changed layout, like the other property
// setters.
void StatusNotifierLayer::Hide(MenuItem& item) {
  impl_->tree.setHidden(item, true);
  impl_->entryChanged(item.id());
}

void StatusNotifierLayer::Show(MenuItem& item) {
  impl_->tree.setHidden(item, false);
  impl_->entryChanged(item.id());
}

void StatusNotifierLayer::Disable(MenuItem& item) {
  impl_->tree.disable(item);
  impl_->entryChanged(item.id());
}

// The cache is read under the lock, but conversion runs outside it so a slow decode does not hold
// up the loop's IconPixmap reads. An empty cached list counts as a miss and is converted again.
void StatusNotifierLayer::SetIcon(std::string_view icoBytes) {
  Impl& impl = *impl_;
  std::vector<Pixmap> pixmaps;
  {
    std::lock_guard lock(impl.mutex);
    if (auto cached = impl.iconCache.find(std::string(icoBytes)); cached != impl.iconCache.end()) {
      pixmaps = cached->second;
    }
  }
  if (pixmaps.empty()) {
    auto converted = iconPixmaps(icoBytes);
    if (!converted) {
      base::log::printf("Unable to set icon: %v", converted.error().text());
      return;
    }
    pixmaps = std::move(*converted);
  }
  std::unique_lock lock(impl.mutex);
  // The cache is emptied wholesale rather than evicted one entry at a time: the ninth distinct
  // icon clears the eight held, leaving one. A hit's key already exists, so `emplace` leaves it as
  // it is.
  if (impl.iconCache.size() >= kIconCacheSize) impl.iconCache.clear();
  impl.iconCache.emplace(std::string(icoBytes), pixmaps);
  impl.pixmaps = std::move(pixmaps);
  impl.iconChanged = true;
  impl.scheduleFlush(lock);
}

void StatusNotifierLayer::SetTooltip(std::string_view text) {
  std::unique_lock lock(impl_->mutex);
  // Setting the same text again sends no NewToolTip.
  if (impl_->tooltip == text) return;
  impl_->tooltip = text;
  impl_->tooltipChanged = true;
  impl_->scheduleFlush(lock);
}

const MenuTree& StatusNotifierLayer::tree() const { return impl_->tree; }
const std::string& StatusNotifierLayer::busName() const { return impl_->busName; }

// Any failure returns before the layer is handed out, so the layer and its connection are
// destroyed. Friendship gives access to `impl_`.
base::Result<std::unique_ptr<MenuLayer>> openStatusNotifierLayer(StatusNotifierOptions options) {
  auto layer = StatusNotifierLayer::connect(std::move(options));
  if (!layer) return base::fail(layer.error());
  GDBusConnection* connection = (*layer)->impl_->connection;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return base::fail("ask the session bus for a tray: " + platform::takeErrorMessage(error));
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  if (!present) return base::fail("no StatusNotifierWatcher on the session bus (no panel hosts tray items)");
  // A watcher without a host (a panel that shows the items) would keep the icon unseen. A
  // watcher that cannot say is taken at its word.
  reply = g_dbus_connection_call_sync(connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A boolean false fails the check. A failed call or a value of another type counts as hosted:
    // "true" as a string passes.
    bool hosted = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!hosted) return base::fail("the StatusNotifierWatcher has no host registered (no panel shows tray items)");
  }
  return std::unique_ptr<MenuLayer>(std::move(*layer));
}

}  // namespace tarnwick::desktop
