/*
 * Commands that read or edit a sing-box configuration file on disk. add-nodes parses links from
 * standard input, stores them in the file and prints the stored tags as a JSON array. remove-nodes
 * deletes nodes by tag and prints how many were found. nodes prints the selector, its default and
 * its nodes as one JSON object. Every failure goes through failWith and exits with 1.
 */
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "command.h"
#include "config/nodes.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"

namespace tarnwick::cli {
namespace {

int runRemoveNodes(std::span<const std::string> args, Streams& streams) {
  // args[0] is the configuration path, and each later argument is one tag, so at least one tag is
  // needed.
  if (args.size() < 2) return failWith(streams, "usage: tarnwick-cli remove-nodes CONFIG TAG...");
  std::vector<std::string> tags(args.begin() + 1, args.end());
  auto removed = config::RemoveNodesFromConfigFile(base::pathFromUtf8(args[0]), tags);
  if (!removed) return failWith(streams, removed.error().text());
  streams.out << *removed << '\n';
  return 0;
}

int runNodes(std::span<const std::string> args, Streams& streams) {
  if (args.size() != 1) return failWith(streams, "usage: tarnwick-cli nodes CONFIG");
  auto menu = config::ListSwitchableNodes(base::pathFromUtf8(args[0]));
  if (!menu) return failWith(streams, menu.error().text());
  base::Json nodes = base::Json::array();
  // Each node becomes {"tag", "group"}, in menu order.
  for (const auto& node : menu->nodes) nodes.push_back({{"tag", node.Tag}, {"group", node.Group}});
  base::Json out = {{"selector", menu->selector}, {"default", menu->defaultTag}, {"nodes", std::move(nodes)}};
  streams.out << base::writeDocument(out) << '\n';
  return 0;
}

int runAddNodes(std::span<const std::string> args, Streams& streams) {
  if (args.size() != 1) return failWith(streams, "usage: tarnwick-cli add-nodes CONFIG < links");
  auto text = readLinks(streams);
  if (!text) return failWith(streams, text.error().text());
  // As the clipboard import reads text: share links first, then a whole subscription body.
  auto nodes = sharelink::Parse(*text);
  if (!nodes) {
    auto body = subscribe::ParseBody(*text);
    // When both parsers fail, the share-link error is the one reported, since links were tried
    // first.
    if (!body) return failWith(streams, nodes.error().text());
    nodes = std::move(body);
  }
  auto tags = config::AddNodesToConfigFile(base::pathFromUtf8(args[0]), *nodes);
  if (!tags) return failWith(streams, tags.error().text());
  base::Json out = base::Json::array();
  for (const auto& tag : *tags) out.push_back(tag);
  streams.out << base::writeDocument(out) << '\n';
  keepUntilExit(std::move(*nodes));
  return 0;
}

// Registered during static initialization; the registry sorts by name, so the order of these
// definitions does not matter.
const Command kAddNodes{"add-nodes",
                        "add-nodes CONFIG  add the share links or subscription body read from standard input to "
                        "CONFIG's \"proxy\" selector; prints the stored tags",
                        &runAddNodes};

const Command kRemoveNodes{"remove-nodes", "remove-nodes CONFIG TAG...  remove nodes; prints how many were found",
                           &runRemoveNodes};
const Command kNodes{"nodes", "nodes CONFIG  the node menu: the selector, its default and its nodes", &runNodes};

}  // namespace
}  // namespace tarnwick::cli
