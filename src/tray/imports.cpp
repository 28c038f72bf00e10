// Nodes from the clipboard and subscriptions, configuration files picked by the user, and
// the reload that follows outside edits of the active configuration.
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config_files.h"
#include "config/nodes.h"
#include "config/subscriptions.h"
#include "i18n/i18n.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"
#include "tray/controller.h"
#include "watch/config_watcher.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;

namespace {

// Returns the raw steady_clock tick count, in the same unit that suppressConfigWatch stores in
// suppressReload_, so the two values can be compared directly.
std::chrono::steady_clock::rep nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

// Node edits always go to the default configuration. If another one is active, the setting is
// switched and saved first, and a failed save is returned unchanged. The file itself is only
// checked for existence, never recreated here.
base::Status Controller::useHomeProfileForNodes() {
  if (!config::IsDefaultConfigName(settings_.snapshot().ActiveConfig)) {
    auto saved =
        settings_.update([](config::AppSettings& s) { s.ActiveConfig = std::string(config::kDefaultConfigName); });
    if (!saved) return saved;
    // Must run after the settings update, because rewatchActiveConfig reads the active path from
    // the new snapshot.
    rewatchActiveConfig();
    refreshConfigMenu();
  }
  auto path = config::ActiveConfigPath(settings_.snapshot());
  if (!path) return std::unexpected(path.error());
  std::error_code code;
  // The error_code overload keeps a filesystem error from throwing; such an error reads as "not
  // present" and yields the missing message.
  if (!std::filesystem::exists(*path, code)) {
    return base::fail(base::format("default %s missing — reopen app to recreate", config::kDefaultConfigName));
  }
  return {};
}

// Shared first step of both clipboard imports. Any failure is already reported through error(), so
// callers just return on nullopt.
std::optional<std::string> Controller::clipboardForImport() {
  if (auto ready = useHomeProfileForNodes(); !ready) {
    error(T(i18n::Key::save_failed) + ready.error().text());
    return std::nullopt;
  }
  auto text = services_.readClipboard();
  if (!text) {
    error(T(i18n::Key::import_empty));
    return std::nullopt;
  }
  return std::move(*text);
}

void Controller::importFromClipboard() {
  auto text = clipboardForImport();
  if (!text) return;
  auto nodes = sharelink::Parse(*text);
  if (!nodes) {
    error(T(i18n::Key::import_failed) + nodes.error().text());
    return;
  }
  // Armed before the write, so the change event caused by this write is dropped instead of
  // triggering a second reload within the next 3 seconds.
  suppressConfigWatch(std::chrono::seconds(3));
  auto tags = config::AddNodesToActiveConfig(settings_.snapshot(), *nodes);
  if (!tags) {
    error(T(i18n::Key::save_failed) + tags.error().text());
    return;
  }
  // One tag gives "imported" plus that tag's name, while three tags give imported_n with 3. The
  // single-tag branch reads front(), so it relies on a successful add returning at least one tag.
  std::string message =
      tags->size() >= 2 ? TF(i18n::Key::imported_n, tags->size()) : T(i18n::Key::imported) + tags->front();
  // A running engine is restarted to load the new nodes. If the restart fails, the import message
  // is shown as an error and the early return skips refreshNodeMenu.
  if (running()) {
    (void)stopProxy();
    if (auto started = startProxy(); !started) {
      error(message);
      return;
    }
    info(message + T(i18n::Key::imported_restart));
  } else {
    info(message + T(i18n::Key::imported_start));
  }
  refreshNodeMenu();
}

void Controller::importSubscription() {
  auto text = clipboardForImport();
  if (!text) return;
  // The trimmed clipboard text is tried as a URL first and, failing that, as a subscription body.
  std::string address(base::trimSpace(*text));
  info(T(i18n::Key::sub_importing));
  std::vector<sharelink::Node> nodes;
  bool saved = false;
  auto fetched = subscribe::FetchURL(address);
  if (!fetched) {
    // A subscription body copied to the clipboard works too; nothing is remembered then.
    auto body = subscribe::ParseBody(address);
    if (!body) {
      // The message carries the fetch error, not the body-parse error.
      error(T(i18n::Key::sub_failed) + fetched.error().text());
      return;
    }
    nodes = std::move(*body);
  } else {
    nodes = std::move(*fetched);
    saved = true;
    // When a known URL is imported again, the nodes it added last time are removed first so they
    // are not duplicated; a failed removal is ignored.
    if (auto previous = config::GetSubscription(address); previous && !previous->NodeTags.empty()) {
      suppressConfigWatch(std::chrono::seconds(3));
      (void)config::RemoveNodesFromConfig(settings_.snapshot(), previous->NodeTags);
    }
    if (auto added = config::AddSubscription(address)) {
      info(T(i18n::Key::sub_saved) + added->Name);
      refreshSubDeleteMenu();
    }
  }
  // Runs for both fetched and pasted nodes; only the fetched case gets its tags recorded below.
  auto tags = applyImportedNodes(nodes);
  // The recorded tags are what later updates and deletions use to remove exactly this
  // subscription's nodes. An empty result means nothing was added, so nothing is recorded.
  if (saved && !tags.empty()) {
    (void)config::SetSubscriptionNodeTags(address, tags);
    refreshSubDeleteMenu();
  }
}

// Returns the tags that were added, or an empty vector after any failure, which callers read as
// "nothing to remember". The profile check repeats here because this is the first point where the
// subscription path writes.
std::vector<std::string> Controller::applyImportedNodes(std::vector<sharelink::Node>& nodes) {
  if (auto ready = useHomeProfileForNodes(); !ready) {
    error(T(i18n::Key::save_failed) + ready.error().text());
    return {};
  }
  suppressConfigWatch(std::chrono::seconds(3));
  auto tags = config::AddNodesToActiveConfig(settings_.snapshot(), nodes);
  if (!tags) {
    error(T(i18n::Key::save_failed) + tags.error().text());
    return {};
  }
  std::string message = TF(i18n::Key::sub_ok, tags->size());
  if (running()) {
    (void)stopProxy();
    if (auto started = startProxy(); !started)
      error(message);
    else
      info(message + T(i18n::Key::imported_restart));
  } else {
    info(message + T(i18n::Key::imported_start));
  }
  refreshNodeMenu();
  return std::move(*tags);
}

// Refetches every saved subscription and replaces its nodes. A failed fetch skips that
// subscription and keeps its old nodes. A failed apply comes after the old nodes were removed, so
// that subscription ends with none of its nodes and with its old tag list still recorded.
void Controller::updateSavedSubscriptions() {
  if (auto ready = useHomeProfileForNodes(); !ready) {
    error(T(i18n::Key::save_failed) + ready.error().text());
    return;
  }
  auto subscriptions = config::LoadSubscriptions();
  if (!subscriptions || subscriptions->empty()) {
    info(T(i18n::Key::sub_none));
    return;
  }
  info(T(i18n::Key::sub_importing));
  // One 5-second window, armed before the loop, covers all writes the loop makes within that time.
  suppressConfigWatch(std::chrono::seconds(5));
  std::size_t total = 0;
  for (const auto& subscription : *subscriptions) {
    auto nodes = subscribe::FetchURL(subscription.URL);
    if (!nodes) {
      base::log::line("sub update " + subscription.URL + " " + nodes.error().text());
      continue;
    }
    if (!subscription.NodeTags.empty())
      (void)config::RemoveNodesFromConfig(settings_.snapshot(), subscription.NodeTags);
    auto tags = config::AddNodesToActiveConfig(settings_.snapshot(), *nodes);
    if (!tags) {
      base::log::line("sub update apply " + subscription.URL + " " + tags.error().text());
      continue;
    }
    (void)config::SetSubscriptionNodeTags(subscription.URL, *tags);
    // Example: with two subscriptions, if one fetch fails and the other adds 4 nodes, total is 4
    // and the notice reports 4. A total of 0 becomes an error.
    total += tags->size();
  }
  if (total == 0) {
    error(T(i18n::Key::sub_failed) + "no nodes");
    return;
  }
  // The engine is restarted once after all subscriptions are processed, not once per subscription.
  if (running()) {
    (void)stopProxy();
    if (auto started = startProxy(); !started) {
      error(TF(i18n::Key::sub_updated, total) + " — " + started.error().text());
      // On this path the node menu is refreshed but the subscription delete menu is not.
      refreshNodeMenu();
      return;
    }
  }
  refreshNodeMenu();
  refreshSubDeleteMenu();
  info(TF(i18n::Key::sub_updated, total));
}

void Controller::importConfigFile() {
  auto picked = services_.shell.PickJSONFile(T(i18n::Key::import_config_title));
  // An error result is a picker failure; a cancelled pick comes back as an empty path and is
  // handled just below.
  if (!picked) {
    error(T(i18n::Key::cfg_import_fail) + picked.error().text());
    return;
  }
  std::string path = base::pathToUtf8(*picked);
  if (base::trimSpace(path).empty()) {
    info(T(i18n::Key::cfg_import_cancel));
    return;
  }
  suppressConfigWatch(std::chrono::seconds(3));
  // Starts as a failure, so success is reported only after the callback inside settings_.update
  // has stored a real import result.
  base::Result<config::ImportedConfig> imported = base::fail("not imported");
  (void)settings_.update([&](config::AppSettings& s) { imported = config::ImportConfigFile(s, path); });
  if (!imported) {
    error(T(i18n::Key::cfg_import_fail) + imported.error().text());
    return;
  }
  rewatchActiveConfig();
  refreshConfigMenu();
  refreshNodeMenu();
  std::string message = TF(i18n::Key::cfg_import_ok, imported->name);
  // Any notes from the import are reported as a count of fixes appended to the success message.
  if (!imported->notes.empty()) message += " — " + TF(i18n::Key::cfg_import_fixed, imported->notes.size());
  if (running()) {
    (void)stopProxy();
    if (auto started = startProxy(); !started)
      error(message + " — " + started.error().text());
    else
      info(message + T(i18n::Key::imported_restart));
  } else {
    info(message + T(i18n::Key::imported_start));
  }
}

void Controller::startConfigWatch() {
  // Each settled change to the watched file calls onConfigFileChanged, after the delay set by
  // timings.watchSettle.
  auto watcher = watch::ConfigWatcher::New([this] { onConfigFileChanged(); }, services_.timings.watchSettle);
  if (!watcher) {
    base::log::line("watch: " + watcher.error().text());
    return;
  }
  {
    // cfgWatch_ is guarded because rewatchActiveConfig is also reached from slot tasks running on
    // other threads.
    std::lock_guard lock(watchMutex_);
    cfgWatch_ = std::move(*watcher);
    cfgWatch_->Start();
  }
  // Called after the block has released watchMutex_, which rewatchActiveConfig locks again.
  rewatchActiveConfig();
}

void Controller::rewatchActiveConfig() {
  std::lock_guard lock(watchMutex_);
  // Before startConfigWatch succeeds there is no watcher, so this does nothing. If the path cannot
  // be resolved, the previously watched path stays in place.
  if (!cfgWatch_) return;
  if (auto path = config::ActiveConfigPath(settings_.snapshot())) (void)cfgWatch_->SetPath(base::pathToUtf8(*path));
}

// Stores a deadline rather than extending one, so a later call replaces an earlier window even
// when it is shorter: a 2-second call made right after a 5-second one ends suppression at 2
// seconds.
void Controller::suppressConfigWatch(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  suppressReload_ = until.time_since_epoch().count();
}

void Controller::onConfigFileChanged() {
  // Example: after suppressConfigWatch(3s) at time t, every change event before t+3s is dropped
  // here.
  if (nowTicks() < suppressReload_.load()) return;
  if (running()) {
    // Armed before the restart, so change events arriving during it are ignored instead of
    // starting another restart.
    suppressConfigWatch(std::chrono::seconds(2));
    (void)stopProxy();
    if (auto started = startProxy(); !started) {
      error(T(i18n::Key::config_reload_fail) + started.error().text());
      return;
    }
    info(T(i18n::Key::config_reloaded));
  }
  // The menu is reloaded from the edited file even when the engine is stopped.
  refreshNodeMenu();
}

}  // namespace tarnwick::tray
