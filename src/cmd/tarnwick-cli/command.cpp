/*
 * Keeps the command registry, which each command's static Command object fills before main runs,
 * plus the input and error helpers every command shares. The registry stays sorted by name, so
 * commands() and the usage text list commands alphabetically. readAll pulls all of a stream in
 * growing blocks and then sizes the heap for the trees built from it. readLinks rejects blank
 * input, and failWith is the one way commands report errors.
 */
#include "command.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "base/text.h"
#include "platform/heap.h"

namespace tarnwick::cli {
namespace {

// A function-local static exists before first use, so registrations from static objects in other
// files work whatever their order of initialization.
std::vector<CommandInfo>& registry() {
  static std::vector<CommandInfo> all;
  return all;
}

}  // namespace

Command::Command(std::string_view name, std::string_view usage, CommandFunction run) {
  auto& all = registry();
  all.push_back({name, usage, run});
  std::sort(all.begin(), all.end(), [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
}

std::span<const CommandInfo> commands() { return registry(); }

std::string readAll(std::istream& in) {
  constexpr std::size_t kFirstBlock = std::size_t{1} << 16;
  std::string text;
  std::streambuf* source = in.rdbuf();
  if (source == nullptr) return text;
  // The block grows with the text: 64 KiB, 64 KiB, then 128 KiB, 256 KiB and so on, so the total
  // roughly doubles each round.
  for (std::size_t block = kFirstBlock;; block = std::max(block, text.size())) {
    std::size_t used = text.size();
    std::streamsize got = 0;
    // The callback skips zero-filling and trims the string to the bytes actually read; a negative
    // count from sgetn counts as zero.
    text.resize_and_overwrite(used + block, [&](char* data, std::size_t) {
      got = source->sgetn(data + used, static_cast<std::streamsize>(block));
      return used + static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
    });
    // A stream buffer gives fewer bytes than asked only at the end.
    if (got < static_cast<std::streamsize>(block)) break;
  }
  // What is read becomes trees and text some twenty to thirty times its size.
  platform::prepareHeapForBulkWork(32 * text.size());
  return text;
}

base::Result<std::string> readLinks(Streams& streams) {
  std::string text = readAll(streams.in);
  if (base::trimSpace(text).empty()) return base::fail("standard input held no links");
  return text;
}

int failWith(Streams& streams, std::string_view error) {
  streams.err << error << '\n';
  return 1;
}

}  // namespace tarnwick::cli
