#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/session_bus.h"

namespace tarnwick::testing {

// One entry of a com.canonical.dbusmenu layout as a host reads it; each field holds the
// property's value, or its default when the entry does not send it.
struct HostMenuEntry {
  int id = 0;
  std::string label;
  std::string type = "standard";
  bool enabled = true;
  bool visible = true;
  std::string toggleType;
  int toggleState = -1;
  std::string childrenDisplay;
  std::vector<HostMenuEntry> children;

  // The first entry below this one (depth first) with this label.
  const HostMenuEntry* find(std::string_view wanted) const;
};

struct HostLayout {
  std::uint32_t revision = 0;
  HostMenuEntry root;
};

struct HostPixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

// What the items on the bus have signalled so far.
struct HostSignals {
  int layoutUpdated = 0;
  std::uint32_t lastRevision = 0;
  int itemsPropertiesUpdated = 0;
  // Each entry named by an ItemsPropertiesUpdated, with the properties it last sent.
  std::map<int, HostMenuEntry> updatedEntries;
  int newIcon = 0;
  int newToolTip = 0;
};

// A tray host written for tests: it plays org.kde.StatusNotifierWatcher on a bus, records
// the items that register, and reads and clicks their menus the way a panel does.
class TrayHost {
 public:
  // `hostRegistered` false plays a watcher that no panel uses to show its items.
  explicit TrayHost(const std::string& busAddress, bool hostRegistered = true);
  ~TrayHost();

  // Whether the watcher's name is ours (waits up to `deadline`).
  bool waitUntilWatching(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // The services registered so far, in order, repeats included.
  std::vector<std::string> registrations() const;
  // Waits until at least `count` registrations arrived; the latest one's service.
  std::optional<std::string> waitForRegistration(std::size_t count = 1,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // --- host-side calls to an item (service: its bus name) ---
  bool nameHasOwner(const std::string& name);
  std::string menuPath(const std::string& service);
  HostLayout layout(const std::string& service, int parent = 0, int depth = -1);
  // Sends a "clicked" event; false when the item answered with an error or is not there.
  bool click(const std::string& service, int id);
  std::string stringProperty(const std::string& service, const std::string& name);
  bool boolProperty(const std::string& service, const std::string& name);
  std::vector<HostPixmap> iconPixmaps(const std::string& service);
  // The ToolTip's title.
  std::string tooltipTitle(const std::string& service);
  std::uint32_t menuVersion(const std::string& service);
  // Any call of the item's menu interface; the reply (owned by the caller), or null after
  // recording the error in `error`.
  GVariant* menuCall(const std::string& service, const char* method, GVariant* parameters, const char* replyType,
                     std::string* error = nullptr);

  HostSignals signals() const;
  // Waits until `predicate` holds for the signals seen so far.
  bool waitForSignals(const std::function<bool(const HostSignals&)>& predicate,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  GVariant* itemProperty(const std::string& service, const std::string& name);
  void recordSignal(const char* sender, const char* signal, GVariant* parameters);

  BusPeer peer_;
  guint ownership_ = 0;
  guint registration_ = 0;
  guint subscription_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool owned_ = false;
  bool hostRegistered_ = true;
  std::vector<std::string> registrations_;
  HostSignals signals_;
  GDBusNodeInfo* info_ = nullptr;
};

}  // namespace tarnwick::testing
