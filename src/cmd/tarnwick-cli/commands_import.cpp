#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "command.h"
#include "sharelink/node.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"

// "parse" and "sub": the node importers on the command line, printing the outbounds they
// make as one JSON list.
namespace tarnwick::cli {
namespace {

// About what one imported outbound takes in the printed list.
constexpr std::size_t kBytesPerOutbound = 400;

int printNodes(base::Result<std::vector<sharelink::Node>> nodes, Streams& streams) {
  if (!nodes) return failWith(streams, nodes.error().text());
  // Each outbound is written where it is, into one text sized for them all, and the text
  // leaves in one write.
  base::DocumentListWriter list(nodes->size() * kBytesPerOutbound);
  for (const auto& node : *nodes) list.add(node.Outbound);
  std::string text = list.finish("\n");
  streams.out.write(text.data(), static_cast<std::streamsize>(text.size()));
  keepUntilExit(std::move(*nodes));
  return 0;
}

int runParse(std::span<const std::string> args, Streams& streams) {
  if (!args.empty()) return failWith(streams, "usage: tarnwick-cli parse < links.txt");
  auto text = readLinks(streams);
  if (!text) return failWith(streams, text.error().text());
  return printNodes(sharelink::Parse(*text), streams);
}

int runSub(std::span<const std::string> args, Streams& streams) {
  if (args.size() != 1) return failWith(streams, "usage: tarnwick-cli sub ADDRESS | tarnwick-cli sub - < body.txt");
  if (args[0] == "-") return printNodes(subscribe::ParseBody(readAll(streams.in)), streams);
  return printNodes(subscribe::FetchURL(args[0]), streams);
}

const Command kParse{"parse", "parse            share links or Clash lines on stdin, outbounds as JSON", &runParse};
const Command kSub{"sub", "sub ADDRESS|-    nodes of a subscription address (or its body on stdin) as JSON", &runSub};

}  // namespace
}  // namespace tarnwick::cli
