/*
 * Produces the shoes runtime YAML and writes it beside the sing-box runtime file.
 * RenderRuntimeShoesConfig prefers a hand-written shoes file and otherwise loads the active
 * sing-box document. buildShoesRuntimeYaml then indexes the outbounds, translates the selector
 * members (or every node) into client proxies and picks a default. It serialises three entries:
 * the controller, one selector group named "proxy", and a loopback mixed listener carrying the
 * rules from buildShoesRules. NodeIndex keeps string_views and pointers into the parsed document,
 * so the document must outlive the index. PrepareRuntimeShoesConfig renders first and writes
 * second.
 */
#include "shoes/runtime.h"
#include "shoes/runtime_internal.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "config/app_settings.h"
#include "config/document_access.h"
#include "engines/engines.h"
#include "paths/paths.h"
#include "platform/file_system.h"
#include "runtime/runtime_config.h"
#include "shoes/group_key_internal.h"
#include "shoes/outbound_internal.h"
#include "shoes/yaml_internal.h"

namespace tarnwick::shoes {

namespace document = config::document;
namespace {

using base::Json;

constexpr std::int64_t kDefaultControllerPort = 9090;
constexpr std::int64_t kDefaultMixedPort = 7890;
constexpr std::string_view kGroupName = "proxy";
constexpr std::string_view kPlaceholderName = "direct";

// The outbounds that are not selectors, by tag in the order their tags first appear (a later
// outbound with the same tag replaces the earlier one), and the members of the selectors
// that offer the nodes.
struct NodeIndex {
  // Pairs of tag and outbound in first-appearance order; the views and pointers point into the
  // document.
  std::vector<std::pair<std::string_view, const Json*>> outbounds;
  // Maps each tag to its slot in outbounds.
  std::unordered_map<std::string_view, std::size_t> position;
  // Selector member names without repeats, in the order they were listed.
  std::vector<std::string_view> members;
  // The default named by the first selector that names one; empty if none does.
  std::string defaultName;

  void add(std::string_view tag, const Json& outbound) {
    // A repeated tag keeps its first slot but points at the later outbound: A, B, A' gives [(A,
    // &A'), (B, &B)].
    auto [it, inserted] = position.try_emplace(tag, outbounds.size());
    if (inserted) {
      outbounds.emplace_back(tag, &outbound);
    } else {
      outbounds[it->second].second = &outbound;
    }
  }

  // Returns nullptr for selector tags and unknown tags, so a member naming another selector yields
  // no proxy.
  const Json* find(std::string_view tag) const {
    auto it = position.find(tag);
    return it == position.end() ? nullptr : outbounds[it->second].second;
  }
};

// The first selector decides; further selectors are taken in turn only while none before
// them named a default. A member listed twice is offered once.
NodeIndex indexOutbounds(const Json& document) {
  NodeIndex index;
  const Json* outbounds = document::find(document, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return index;
  std::unordered_set<std::string_view> seenMembers;
  for (const auto& outbound : *outbounds) {
    std::string_view tag = document::stringViewAt(outbound, "tag");
    // Outbounds without a tag are skipped, whatever their type.
    if (tag.empty()) continue;
    if (document::stringViewAt(outbound, "type") != "selector") {
      index.add(tag, outbound);
      continue;
    }
    // Example: S1 has no default and members [a, b]; S2 has default "c" and members [c]; S3 has
    // members [d]. The result is default "c" with members a, b, c, and S3 is ignored.
    if (!index.defaultName.empty()) continue;
    if (const Json* chosen = document::find(outbound, "default"); chosen && chosen->is_string()) {
      index.defaultName = chosen->get<std::string>();
    }
    const Json* members = document::find(outbound, "outbounds");
    if (members == nullptr || !members->is_array()) continue;
    for (const auto& member : *members) {
      if (!member.is_string()) continue;
      std::string_view name = member.get_ref<const std::string&>();
      // These names never become client proxies.
      if (name == "direct" || name == "block" || name == "dns") continue;
      if (seenMembers.insert(name).second) index.members.push_back(name);
    }
  }
  return index;
}

Json clientProxies(const NodeIndex& index) {
  Json proxies = Json::array();
  proxies.get_ref<Json::array_t&>().reserve(index.members.size());
  // Members keep their selector order. Unknown or untranslatable members are dropped.
  for (std::string_view member : index.members) {
    const Json* outbound = index.find(member);
    if (outbound == nullptr) continue;
    if (auto proxy = translateOutboundToShoes(member, *outbound)) proxies.push_back(std::move(*proxy));
  }
  // When no member translates, every indexed node is tried in document order, so a document
  // without a selector still yields proxies.
  if (!proxies.empty()) return proxies;
  for (const auto& [tag, outbound] : index.outbounds) {
    if (auto proxy = translateOutboundToShoes(tag, *outbound)) proxies.push_back(std::move(*proxy));
  }
  return proxies;
}

// Precondition: proxies is non-empty, because of front(). A wanted name that is empty or was
// dropped falls back to the first proxy.
std::string chooseDefault(const Json& proxies, const std::string& wanted) {
  for (const auto& proxy : proxies) {
    if (proxy.at("name") == wanted) return wanted;
  }
  return proxies.front().at("name").get<std::string>();
}

std::string loopback(std::int64_t port) { return base::format("127.0.0.1:%d", port); }

// The hand-written file's bytes when it is named, readable and not empty.
std::optional<std::string> handWritten(const std::string& shoesConfigPath) {
  if (shoesConfigPath.empty()) return std::nullopt;
  auto bytes = base::readFile(base::pathFromUtf8(shoesConfigPath));
  // A read failure is treated like no file, so translation takes over without reporting the error.
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

std::filesystem::path dataFolder() {
  auto home = paths::HomeDir();
  if (!home) return {};
  std::error_code error;
  auto absolute = std::filesystem::absolute(*home, error);
  return error ? *home : absolute;
}

// The parent folder is created first with the folder mode. Either failure status is returned as it
// is.
base::Status writeRuntimeFile(const std::filesystem::path& runtimePath, std::string_view bytes) {
  if (runtimePath.has_parent_path()) {
    if (auto created = platform::createDirectories(runtimePath.parent_path(), base::kFolderMode); !created) {
      return created;
    }
  }
  return platform::writeFile(runtimePath, bytes, base::kFileMode);
}

}  // namespace

base::Result<std::filesystem::path> RuntimeShoesConfigPath() {
  auto singBox = runtime::RuntimeConfigPath();
  // Any error of RuntimeConfigPath is passed on unchanged.
  if (!singBox) return base::fail(singBox.error());
  return singBox->parent_path() / kShoesRuntimeFileName;
}

base::Result<std::string> buildShoesRuntimeYaml(const Json& document, const ShoesRuntimeSettings& settings) {
  NodeIndex index = indexOutbounds(document);
  Json proxies = clientProxies(index);
  std::string defaultName;
  if (proxies.empty()) {
    proxies.push_back(Json{{"name", kPlaceholderName}, {"address", "127.0.0.1:0"}, {"protocol", {{"type", "socks"}}}});
    defaultName = kPlaceholderName;
  } else {
    defaultName = chooseDefault(proxies, index.defaultName);
  }

  // Zero or negative ports fall back to 9090 and 7890. Larger values are passed on unchecked.
  std::int64_t controllerPort = settings.controllerPort < 1 ? kDefaultControllerPort : settings.controllerPort;
  std::int64_t mixedPort = settings.mixedPort < 1 ? kDefaultMixedPort : settings.mixedPort;
  std::string secret = settings.secret.empty() ? std::string(engines::kShoesDefaultSecret) : settings.secret;

  Json controller{{"clash_api_address", loopback(controllerPort)}, {"secret", secret}, {"cors_origins", {"*"}}};
  // An empty groupKey falls back to kShoesGroupKeyType as the key that carries "selector".
  Json group{{"client_group", kGroupName},
             {settings.groupKey.empty() ? std::string(kShoesGroupKeyType) : settings.groupKey, "selector"},
             {"default", defaultName},
             {"client_proxies", std::move(proxies)}};
  Json listener{{"name", "mixed-in"},
                {"address", loopback(mixedPort)},
                {"sniff", true},
                {"protocol", {{"type", "mixed"}, {"udp_enabled", true}}},
                {"rules", buildShoesRules(document, settings.dataDir)}};

  // About 200 bytes of YAML per client proxy.
  std::size_t expectedSize = 4096 + 256 * group["client_proxies"].size();
  // Example: 10 proxies reserve 4096 + 2560 = 6656 bytes before writing.
  auto yaml = writeShoesYaml(Json::array({std::move(controller), std::move(group), std::move(listener)}), expectedSize);
  if (!yaml) return base::fail(base::errorf("marshal shoes YAML: %w", yaml.error()));
  return yaml;
}

base::Result<std::string> RenderRuntimeShoesConfig(const std::filesystem::path& activeConfigPath,
                                                   const std::string& shoesConfigPath, std::int64_t controllerPort,
                                                   std::int64_t mixedPort, const std::string& secret) {
  // Hand-written bytes are returned as they are, ignoring the ports, secret and sing-box document.
  if (auto bytes = handWritten(shoesConfigPath)) return std::move(*bytes);
  auto document = document::load(activeConfigPath);
  if (!document) {
    const auto& failure = document.error();
    // The message tells a parse failure apart from a read failure.
    return base::fail(base::errorf(failure.parse ? "parse config JSON: %w" : "read user config: %w", failure.error));
  }
  return buildShoesRuntimeYaml(*document, {.controllerPort = controllerPort,
                                           .mixedPort = mixedPort,
                                           .secret = secret,
                                           .groupKey = shoesGroupKey(),
                                           .dataDir = dataFolder()});
}

base::Status PrepareRuntimeShoesConfig(const std::filesystem::path& activeConfigPath,
                                       const std::filesystem::path& runtimePath, const std::string& shoesConfigPath,
                                       std::int64_t controllerPort, std::int64_t mixedPort, const std::string& secret) {
  // A render failure returns before anything is written, so an existing runtime file is left
  // untouched.
  auto content = RenderRuntimeShoesConfig(activeConfigPath, shoesConfigPath, controllerPort, mixedPort, secret);
  if (!content) return base::fail(content.error());
  return writeRuntimeFile(runtimePath, *content);
}

}  // namespace tarnwick::shoes
