#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sharelink/node.h"

// The pieces of the Clash importer shared between its files: both forms of a definition
// are reduced to a ClashProxy, and one builder per proxy type makes the outbound.
namespace tarnwick::sharelink {

// True when a line looks like a one-line Clash proxy definition,
// "name = type, server, port, key=value, ...", with a type word the line form knows.
bool looksLikeClashLine(std::string_view line);

// One Clash proxy definition written on one line, turned into a node.
base::Result<Node> parseClashLine(std::string_view line);

// Normalised option key to trimmed value. A proxy has a dozen or two options: a flat list
// searched from the front costs less than a tree's node per entry.
class ClashOptions {
 public:
  // The value under `key`, added empty when there is none.
  std::string& operator[](std::string_view key);
  // Null when there is no value under `key`.
  const std::string* find(std::string_view key) const;
  void reserve(std::size_t count) { entries_.reserve(count); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct ClashProxy {
  std::string tag;
  std::string server;
  std::int64_t port = 0;
  // Line form only: the pieces after the port that hold no key, in order.
  std::vector<std::string> positional;
  ClashOptions options;
};

// Trimmed, lower-cased, "_" replaced by "-".
std::string normalizeClashKey(std::string_view key);
// "1", "on", "yes" or "true", ignoring case and surrounding white space.
bool clashTruthy(std::string_view value);
// The first of `keys` (normalised) whose value is not blank, trimmed; "" when none is.
std::string clashGet(const ClashOptions& options, std::initializer_list<std::string_view> keys);

struct KeyValue {
  std::string key;  // trimmed, not normalised
  std::string value;
  bool hasKey = false;
};
// "key=value" when the piece holds "=" after its first character.
KeyValue cutKV(std::string_view piece);

// "tcp_fast_open" and "bind_interface" from the dial options.
void applyClashDial(base::Json& outbound, const ClashOptions& options);

// The builder for a Clash type word (lower-cased). The line form does not know the naive
// words. Errors: "ssr is not supported by sing-box", "clash type %q not supported", and
// the builders' own; a Snell proxy is refused (kNoSnell).
base::Result<Node> buildClashNode(std::string_view type, const ClashProxy& proxy, bool lineForm);

// Go-style default text forms of document values, as the flattening writes them.
std::string clashText(const base::Json& value);
// The elements' default text forms joined with ",".
std::string joinAnySlice(const base::Json& list);

// Whether the values of a mapping key are text whatever they look like.
using TextKeyTest = bool (*)(std::string_view key);

// A YAML document read into a configuration document: mappings as objects (merge keys
// "<<" applied, explicit keys winning), sequences as lists, plain scalars resolved to null,
// booleans, integers and floating-point numbers, quoted scalars kept as strings. A plain
// scalar written directly under a key that `keepsText` accepts stays the text as written
// (a password 0012345 is not the number 12345), unless it is null. Anchors and aliases are
// followed, within a budget of values so that nested aliases cannot blow up. Never throws.
base::Result<base::Json> readClashYaml(std::string_view text, TextKeyTest keepsText = nullptr);

}  // namespace tarnwick::sharelink
