#include <iostream>
#include <iterator>
#include <span>
#include <string>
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

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int printNodes(const base::Result<std::vector<sharelink::Node>>& nodes, Streams& streams) {
  if (!nodes) return failWith(streams, nodes.error().text());
  base::Json outbounds = base::Json::array();
  for (const auto& node : *nodes) outbounds.push_back(node.Outbound);
  streams.out << base::writeDocument(outbounds) << '\n';
  return 0;
}

int runParse(std::span<const std::string> args, Streams& streams) {
  if (!args.empty()) return failWith(streams, "usage: tarnwick-cli parse < links.txt");
  return printNodes(sharelink::Parse(readAll(streams.in)), streams);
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
