// The node, configuration and subscription sub-menus: fixed slots, retitled, shown,
// hidden and marked as the lists change.
#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "clashapi/client.h"
#include "config/config_files.h"
#include "config/document_access.h"
#include "config/nodes.h"
#include "config/subscriptions.h"
#include "core/manager.h"
#include "desktop/shell.h"
#include "i18n/i18n.h"
#include "paths/paths.h"
#include "tray/controller.h"

namespace tarnwick::tray {

using i18n::T;
using i18n::TF;

namespace {

// Title given to slots that hold nothing.
constexpr std::string_view kEmptySlotTitle = "—";
// Subscription titles longer than this many characters are cut and end with "…".
constexpr std::size_t kSubscriptionTitleLimit = 40;

// Counts UTF-8 characters, not bytes. A 45-character name becomes its first 40 characters plus
// "…", 41 characters in all, and is never split inside a character.
std::string shortTitle(std::string_view text) {
  if (base::utf8::length(text) <= kSubscriptionTitleLimit) return std::string(text);
  return std::string(base::utf8::prefix(text, kSubscriptionTitleLimit)) + "…";
}

// Builds a fixed number of hidden slots. names and groups are sized to count so that index i lines
// up across all three vectors, and an empty name marks an unused slot. Lists longer than count
// show only their first count entries.
void createSlots(desktop::MenuLayer& menu, desktop::MenuItem& parent, SlotFamily& family, std::size_t count,
                 bool checkbox) {
  family.slots.clear();
  family.names.assign(count, {});
  family.groups.assign(count, {});
  for (std::size_t i = 0; i < count; ++i) {
    auto& slot = checkbox ? menu.AddSubMenuItemCheckbox(parent, kEmptySlotTitle, "", false)
                          : menu.AddSubMenuItem(parent, kEmptySlotTitle, "");
    menu.Hide(slot);
    family.slots.push_back(&slot);
  }
}

}  // namespace

// Spawns one task per slot that loops on clicks until its stop token ends it. The handler gets
// only the index and looks up the slot's current name under slotMutex_ at click time, so a refill
// between clicks is honoured.
void Controller::startSlotTasks(SlotFamily& family, void (Controller::*handler)(std::size_t)) {
  for (std::size_t i = 0; i < family.slots.size(); ++i) {
    desktop::MenuItem* slot = family.slots[i];
    tasks_.spawn([this, slot, i, handler](std::stop_token stop) {
      while (slot->clicked().receive(stop)) (this->*handler)(i);
    });
  }
}

void Controller::initNodeSlots() {
  mNodes = &menu_.AddMenuItem(T(i18n::Key::menu_nodes), "");
  // The chooser and the delete list share kNodeSlots, so the same tag list can fill both.
  createSlots(menu_, *mNodes, nodeSlots_, kNodeSlots, true);
  startSlotTasks(nodeSlots_, &Controller::onNodeClick);
  mNodesEmpty = &menu_.AddSubMenuItem(*mNodes, T(i18n::Key::nodes_empty), "");
  menu_.Disable(*mNodesEmpty);
  mImport = &menu_.AddSubMenuItem(*mNodes, T(i18n::Key::import_clipboard), "");
  mDeleteNodes = &menu_.AddSubMenuItem(*mNodes, T(i18n::Key::menu_delete_node), "");
  createSlots(menu_, *mDeleteNodes, deleteSlots_, kNodeSlots, false);
  startSlotTasks(deleteSlots_, &Controller::onNodeDelete);
  mDeleteEmpty = &menu_.AddSubMenuItem(*mDeleteNodes, T(i18n::Key::nodes_empty), "");
  menu_.Disable(*mDeleteEmpty);
}

void Controller::initSubDeleteSlots() {
  // The subscription menu must already exist; buildMenu creates mSubs just before calling this.
  if (!mSubs) return;
  mDeleteSubs = &menu_.AddSubMenuItem(*mSubs, T(i18n::Key::menu_delete_sub), "");
  createSlots(menu_, *mDeleteSubs, subDelSlots_, kSubscriptionSlots, false);
  startSlotTasks(subDelSlots_, &Controller::onSubDelete);
  mDeleteSubEmpty = &menu_.AddSubMenuItem(*mDeleteSubs, T(i18n::Key::sub_none), "");
  menu_.Disable(*mDeleteSubEmpty);
}

void Controller::initConfigSlots() {
  createSlots(menu_, *mConfigs, configSlots_, kConfigSlots, true);
  startSlotTasks(configSlots_, &Controller::onConfigClick);
  mConfigsEmpty = &menu_.AddSubMenuItem(*mConfigs, T(i18n::Key::no_config), "");
  menu_.Disable(*mConfigsEmpty);
  mImportConfig = &menu_.AddSubMenuItem(*mConfigs, T(i18n::Key::import_config), "");
  mDeleteConfigs = &menu_.AddSubMenuItem(*mConfigs, T(i18n::Key::menu_delete_config), "");
  createSlots(menu_, *mDeleteConfigs, configDelSlots_, kConfigSlots, false);
  startSlotTasks(configDelSlots_, &Controller::onConfigDelete);
  mDeleteCfgEmpty = &menu_.AddSubMenuItem(*mDeleteConfigs, T(i18n::Key::no_config), "");
  menu_.Disable(*mDeleteCfgEmpty);
}

// The placeholder shows only when names is empty. groups and titles, when given, are indexed by
// each name's position, so they must be at least as long as names. A null checked leaves existing
// marks untouched.
void Controller::fillSlots(SlotFamily& family, Item placeholder, i18n::Key placeholderKey,
                           const std::vector<std::string>& names, const std::vector<std::string>* groups,
                           const std::string* checked, const std::vector<std::string>* titles) {
  // Held for the whole fill, so click handlers never read a half-updated names or groups vector.
  std::lock_guard lock(slotMutex_);
  if (names.empty()) {
    menu_.SetTitle(*placeholder, T(placeholderKey));
    menu_.Show(*placeholder);
  } else {
    menu_.Hide(*placeholder);
  }
  for (std::size_t i = 0; i < family.slots.size(); ++i) {
    desktop::MenuItem& slot = *family.slots[i];
    if (i < names.size()) {
      family.names[i] = names[i];
      family.groups[i] = groups ? (*groups)[i] : std::string();
      // titles only changes what is shown; names keeps the key, such as a subscription URL, that
      // the click handlers use.
      menu_.SetTitle(slot, titles ? (*titles)[i] : names[i]);
      menu_.Show(slot);
      if (checked) {
        if (names[i] == *checked)
          menu_.Check(slot);
        else
          menu_.Uncheck(slot);
      }
    } else {
      bool wasInUse = !family.names[i].empty();
      family.names[i].clear();
      family.groups[i].clear();
      // A mark change would show the slot again, so it comes before the hiding.
      if (checked && wasInUse) menu_.Uncheck(slot);
      menu_.Hide(slot);
    }
  }
}

// Starts from the active file's node list and default choice. With a running engine, the live
// selection replaces that default; if the file lists no nodes, the running engine's proxy list
// supplies them instead.
void Controller::refreshNodeMenu() {
  if (!mNodes) return;
  // One refresh at a time, so that an older answer never overwrites a newer one.
  std::lock_guard refreshing(refreshMutex_);
  auto settings = settings_.snapshot();
  // The main selector tag is the default and is replaced by the file's selector when the file
  // names one.
  std::string selector(config::kMainSelectorTag);
  std::vector<config::SwitchableNode> nodes;
  std::string current;
  if (auto path = config::ActiveConfigPath(settings)) {
    if (auto listed = config::ListSwitchableNodes(*path)) {
      if (!listed->selector.empty()) selector = listed->selector;
      nodes = std::move(listed->nodes);
      current = listed->defaultTag;
    }
  }
  std::string groupKey = selector;
  if (running()) {
    clashapi::Client client{controllerURL(), clashSecret()};
    if (!nodes.empty()) {
      // A live "now" replaces the file's default only when it is non-empty.
      if (auto group = client.GroupNow(selector); group && !group->now.empty()) current = group->now;
    } else if (auto proxies = client.Proxies()) {
      auto isSelector = [](const base::Json& entry) {
        return entry.is_object() && config::document::stringViewAt(entry, "type") == "Selector";
      };
      auto found = proxies->end();
      // The main selector wins when the running engine reports it as a Selector; otherwise the
      // first Selector the map iterates to is used.
      if (auto proxy = proxies->find(std::string(config::kMainSelectorTag));
          proxy != proxies->end() && isSelector(proxy->second)) {
        found = proxy;
      } else {
        found =
            std::find_if(proxies->begin(), proxies->end(), [&](const auto& entry) { return isSelector(entry.second); });
      }
      if (found != proxies->end()) {
        groupKey = found->first;
        auto members = clashapi::membersOf(found->second);
        current = members.now;
        for (const auto& name : members.all) {
          // Built-in outbounds and empty names are not offered as nodes.
          if (name.empty() || name == "DIRECT" || name == "REJECT") continue;
          nodes.push_back({name, groupKey});
        }
      }
    }
  }
  std::vector<std::string> tags, groups;
  for (const auto& node : nodes) {
    tags.push_back(node.Tag);
    groups.push_back(node.Group);
  }
  {
    std::lock_guard lock(slotMutex_);
    // Written under slotMutex_ because onNodeClick reads it from slot tasks.
    selectorTag_ = groupKey;
  }
  fillSlots(nodeSlots_, mNodesEmpty, i18n::Key::nodes_empty, tags, &groups, &current);
  // The delete list gets the same tags, with no groups and no marks.
  fillSlots(deleteSlots_, mDeleteEmpty, i18n::Key::nodes_empty, tags, nullptr, nullptr);
}

// Selects the tag in its group through the controller API. If that group is not the primary
// selector, the group is also selected in the primary one, falling back to selecting the tag there
// directly. The choice is then written as selector defaults so it survives a restart.
void Controller::onNodeClick(std::size_t index) {
  std::string tag, group, primary;
  {
    std::lock_guard lock(slotMutex_);
    if (index >= nodeSlots_.names.size() || nodeSlots_.names[index].empty()) return;
    tag = nodeSlots_.names[index];
    group = nodeSlots_.groups[index];
    if (group.empty()) group = selectorTag_;
    primary = selectorTag_;
  }
  // A node with no group belongs to the current selector, and with no selector at all, to the main
  // selector tag.
  if (group.empty()) group = config::kMainSelectorTag;
  if (primary.empty()) primary = config::kMainSelectorTag;

  clashapi::Client client{controllerURL(), clashSecret()};
  auto selected = client.Select(group, tag);
  if (!selected) base::log::line("clash select " + group + " " + tag + " " + selected.error().text());
  if (group != primary) {
    if (auto outer = client.Select(primary, group); !outer) {
      base::log::line("clash select primary " + primary + " " + group + " " + outer.error().text());
      (void)client.Select(primary, tag);
    }
  }
  auto writeChoice = [&](const std::filesystem::path& path) {
    (void)config::SetSelectorDefault(path, group, tag);
    if (group != primary) (void)config::SetSelectorDefault(path, primary, group);
  };
  // When the live select fails, the choice is written to the file and a running engine is
  // restarted so that it loads the saved default.
  if (!selected) {
    auto path = config::ActiveConfigPath(settings_.snapshot());
    if (!path) {
      // With no resolvable path, the message carries the earlier select error.
      error(T(i18n::Key::node_switch_fail) + selected.error().text());
      return;
    }
    writeChoice(*path);
    if (running()) {
      (void)stopProxy();
      if (auto started = startProxy(); !started) {
        error(T(i18n::Key::node_switch_fail) + started.error().text());
        return;
      }
    }
  } else if (auto path = config::ActiveConfigPath(settings_.snapshot())) {
    writeChoice(*path);
  }
  {
    std::lock_guard lock(slotMutex_);
    // Marks are updated directly from the chosen tag without re-reading the file; empty slots are
    // skipped.
    for (std::size_t i = 0; i < nodeSlots_.slots.size(); ++i) {
      if (nodeSlots_.names[i].empty()) continue;
      if (nodeSlots_.names[i] == tag)
        menu_.Check(*nodeSlots_.slots[i]);
      else
        menu_.Uncheck(*nodeSlots_.slots[i]);
    }
  }
  info(T(i18n::Key::node_switched) + tag);
}

// Deletes by tag from the active configuration and refreshes the menus before a restart, so the
// lists are already current if the restart fails.
void Controller::onNodeDelete(std::size_t index) {
  std::string tag;
  {
    std::lock_guard lock(slotMutex_);
    if (index >= deleteSlots_.names.size() || deleteSlots_.names[index].empty()) return;
    tag = deleteSlots_.names[index];
  }
  suppressConfigWatch(std::chrono::seconds(3));
  if (auto removed = config::RemoveNodeFromConfig(settings_.snapshot(), tag); !removed) {
    error(T(i18n::Key::node_delete_fail) + removed.error().text());
    return;
  }
  refreshNodeMenu();
  if (!running()) {
    info(T(i18n::Key::node_deleted) + tag);
    return;
  }
  (void)stopProxy();
  if (auto started = startProxy(); !started)
    error(T(i18n::Key::node_deleted) + tag + " — " + started.error().text());
  else
    info(T(i18n::Key::node_deleted) + tag + T(i18n::Key::imported_restart));
}

void Controller::refreshConfigMenu() {
  if (!mConfigs || configSlots_.slots.empty()) return;
  // A listing failure counts as an empty list and shows the "no config" placeholder.
  auto names = config::ListConfigFiles().value_or(std::vector<std::string>{});
  std::string active = settings_.snapshot().ActiveConfig;
  fillSlots(configSlots_, mConfigsEmpty, i18n::Key::no_config, names, nullptr, &active);
  fillSlots(configDelSlots_, mDeleteCfgEmpty, i18n::Key::no_config, names, nullptr, nullptr);
}

// Marks are rebuilt from the saved ActiveConfig, so if the choice was not saved, the previous
// configuration stays marked.
void Controller::onConfigClick(std::size_t index) {
  std::string name;
  {
    std::lock_guard lock(slotMutex_);
    if (index >= configSlots_.names.size() || configSlots_.names[index].empty()) return;
    name = configSlots_.names[index];
  }
  selectConfig(name);
  std::string active = settings_.snapshot().ActiveConfig;
  std::lock_guard lock(slotMutex_);
  for (std::size_t i = 0; i < configSlots_.slots.size(); ++i) {
    if (configSlots_.names[i].empty()) continue;
    if (configSlots_.names[i] == active)
      menu_.Check(*configSlots_.slots[i]);
    else
      menu_.Uncheck(*configSlots_.slots[i]);
  }
}

void Controller::selectConfig(const std::string& name) {
  // Asks the shell to open the chosen file from the home directory; the result is ignored.
  if (auto home = paths::HomeDir()) (void)services_.shell.OpenInNotepad(*home / base::pathFromUtf8(name));
  (void)settings_.update([&](config::AppSettings& s) { s.ActiveConfig = name; });
  rewatchActiveConfig();
  refreshConfigMenu();
  refreshNodeMenu();
  if (!running()) return;
  // Only a running engine is restarted, with a 2-second window covering the reload that the
  // restart could otherwise cause.
  suppressConfigWatch(std::chrono::seconds(2));
  (void)stopProxy();
  if (auto started = startProxy(); !started) {
    base::log::line("switch config: " + started.error().text());
    // A failed restart marks the status as stopped and carries its error text.
    setStatus(false, started.error().text());
    error(T(i18n::Key::start_failed) + started.error().text());
  }
}

void Controller::onConfigDelete(std::size_t index) {
  std::string name;
  {
    std::lock_guard lock(slotMutex_);
    if (index >= configDelSlots_.names.size() || configDelSlots_.names[index].empty()) return;
    name = configDelSlots_.names[index];
  }
  // Both values are captured before deletion, since DeleteConfigFile works on the settings and can
  // change ActiveConfig.
  bool wasActive = name == settings_.snapshot().ActiveConfig;
  bool wasRunning = running();
  suppressConfigWatch(std::chrono::seconds(3));
  base::Status deleted;
  (void)settings_.update([&](config::AppSettings& s) { deleted = config::DeleteConfigFile(&s, name); });
  if (!deleted) {
    error(T(i18n::Key::cfg_delete_fail) + deleted.error().text());
    return;
  }
  refreshConfigMenu();
  rewatchActiveConfig();
  refreshNodeMenu();
  // The engine restarts only when the active file was deleted while running. If no configurations
  // remain, it stays stopped and the plain deleted notice is still shown.
  if (wasActive && wasRunning) {
    (void)stopProxy();
    auto left = config::ListConfigFiles();
    if (left && !left->empty()) {
      if (auto started = startProxy(); !started) {
        error(T(i18n::Key::cfg_deleted) + name + " — " + started.error().text());
        return;
      }
    }
  }
  info(T(i18n::Key::cfg_deleted) + name);
}

void Controller::refreshSubDeleteMenu() {
  if (!mDeleteSubs) return;
  // A load failure counts as no subscriptions.
  auto subscriptions = config::LoadSubscriptions().value_or(std::vector<config::Subscription>{});
  std::vector<std::string> urls, titles;
  for (const auto& subscription : subscriptions) {
    urls.push_back(subscription.URL);
    // The URL is the key; the displayed title is the name, or the URL when the name is empty,
    // shortened to 40 characters.
    titles.push_back(shortTitle(subscription.Name.empty() ? subscription.URL : subscription.Name));
  }
  fillSlots(subDelSlots_, mDeleteSubEmpty, i18n::Key::sub_none, urls, nullptr, nullptr, &titles);
}

// The subscription record is removed first, then its recorded nodes. A failed node removal counts
// as 0 removed nodes.
void Controller::onSubDelete(std::size_t index) {
  std::string url;
  {
    std::lock_guard lock(slotMutex_);
    if (index >= subDelSlots_.names.size() || subDelSlots_.names[index].empty()) return;
    url = subDelSlots_.names[index];
  }
  suppressConfigWatch(std::chrono::seconds(3));
  auto removedSubscription = config::RemoveSubscription(url);
  if (!removedSubscription) {
    error(T(i18n::Key::sub_delete_fail) + removedSubscription.error().text());
    return;
  }
  std::string label = removedSubscription->Name.empty() ? url : removedSubscription->Name;
  int removed = 0;
  if (!removedSubscription->NodeTags.empty()) {
    removed = config::RemoveNodesFromConfig(settings_.snapshot(), removedSubscription->NodeTags).value_or(0);
  }
  refreshSubDeleteMenu();
  refreshNodeMenu();
  // Restarts only when nodes were actually removed; a subscription without recorded tags leaves
  // the engine alone.
  if (running() && removed > 0) {
    (void)stopProxy();
    if (auto started = startProxy(); !started) {
      error(TF(i18n::Key::sub_deleted_nodes, label, removed) + " — " + started.error().text());
      return;
    }
  }
  if (removed == 0)
    info(T(i18n::Key::sub_deleted) + label + T(i18n::Key::sub_deleted_no_tags));
  else
    info(TF(i18n::Key::sub_deleted_nodes, label, removed));
}

}  // namespace tarnwick::tray
