#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "config/app_settings.h"
#include "sharelink/node.h"

// Editing the nodes of a configuration file: adding imported nodes to the main selector
// ("proxy"), removing nodes, listing the node menu and recording the chosen node. Each
// edit reads the file, changes it and replaces it whole under the file's lock.
namespace tarnwick::config {

inline constexpr std::string_view kMainSelectorTag = "proxy";

struct SwitchableNode {
  std::string Tag;
  std::string Group;
  friend bool operator==(const SwitchableNode&, const SwitchableNode&) = default;
};

// What the node menu offers: the selector's tag, its nodes and its current default.
// All empty when the file has no usable selector.
struct NodeMenu {
  std::string selector;
  std::vector<SwitchableNode> nodes;
  std::string defaultTag;
};

// Adds the nodes to the active file; see AddNodesToConfigFile.
base::Result<std::vector<std::string>> AddNodesToActiveConfig(const AppSettings& settings,
                                                              std::vector<sharelink::Node>& nodes);
// Adds the nodes under free tags to the outbounds and to the main selector (created when
// missing), makes the last one its default and points the route's final at it. Each
// node's outbound gets its final tag. Gives the final tags in node order.
base::Result<std::vector<std::string>> AddNodesToConfigFile(const std::filesystem::path& path,
                                                            std::vector<sharelink::Node>& nodes);

// Removes the outbounds with these tags and every group's references to them. Blank and
// junk tags are ignored; with nothing left to remove the file is not even read. Gives the
// number of given tags that were found, as an outbound or as a group member.
base::Result<int> RemoveNodesFromConfig(const AppSettings& settings, const std::vector<std::string>& tags);
base::Result<int> RemoveNodesFromConfigFile(const std::filesystem::path& path, const std::vector<std::string>& tags);
// One tag; "node %q not found" when nothing matched.
base::Status RemoveNodeFromConfig(const AppSettings& settings, std::string_view tag);

base::Result<NodeMenu> ListSwitchableNodes(const std::filesystem::path& path);

// Sets "default" of the first selector tagged `selector` to `node`.
base::Status SetSelectorDefault(const std::filesystem::path& path, std::string_view selector, std::string_view node);

}  // namespace tarnwick::config
