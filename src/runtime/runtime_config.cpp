/*
 * Turns the active configuration into the document the engine runs with. PrepareRuntimeConfig
 * loads the active file, passes the parsed JSON through deriveRuntimeDocument and writes the
 * result elsewhere, so the active file is only read. deriveRuntimeDocument changes that one
 * document in place through a fixed order of steps: API service, controller, cache, rule sets,
 * HTTP client, DNS, group repairs, TUN, and last the WireGuard move. Later steps see what earlier
 * ones wrote; for example, the WireGuard move carries the TUN step's interface binding into the
 * endpoints.
 */
#include "runtime/runtime_config.h"

#include <array>

#include "base/files.h"
#include "base/format.h"
#include "config/document_access.h"
#include "config/groups.h"
#include "paths/paths.h"
#include "platform/file_system.h"
#include "runtime/runtime_config_internal.h"

namespace tarnwick::runtime {

namespace document = config::document;
namespace {

// Rule sets that the data folder holds as files, by tag, with their paths relative to it.
struct LocalRuleSet {
  std::string_view tag;
  std::string_view relativePath;
};
// Tags are compared exactly, and a rule set with any other tag stays as written.
constexpr std::array<LocalRuleSet, 2> kLocalRuleSets{{
    {"geosite-cn", "rule-set/geosite-cn.srs"},
    {"geoip-cn", "rule-set/geoip-cn.srs"},
}};

// Room for what the runtime file adds to the configuration, so writing it rarely has to
// grow the text.
constexpr std::size_t kRuntimeAdditions = 64 * 1024;

// The list under `key` when it is one; otherwise the entry becomes null (the stored form
// of an absent list) and nothing is given.
base::Json* listOrNull(base::Json& parent, std::string_view key) {
  base::Json& entry = parent[std::string(key)];
  if (entry.is_array()) return &entry;
  entry = nullptr;
  return nullptr;
}

}  // namespace

base::Result<std::filesystem::path> RuntimeConfigPath() {
  auto home = paths::HomeDir();
  // A failure to find the data folder is passed on unchanged.
  if (!home) return base::fail(home.error());
  return *home / "runtime" / "config.runtime.json";
}

void ensureAPIService(base::Json& document, std::int64_t port) {
  base::Json services = document::takeList(document, "services");
  bool found = false;
  // Every service of type api is updated, not only the first. A listen address already set is
  // kept, but the port is always overwritten.
  for (auto& service : services) {
    if (!service.is_object() || document::stringViewAt(service, "type") != "api") continue;
    found = true;
    if (!service.contains("listen")) service["listen"] = kApiListenAddress;
    service["listen_port"] = port;
    document::objectAt(service, "dashboard")["enabled"] = true;
  }
  // With no api service present, one is added under the tag api, listening on the loopback
  // address.
  if (!found) {
    services.push_back({{"type", "api"},
                        {"tag", "api"},
                        {"listen", kApiListenAddress},
                        {"listen_port", port},
                        {"dashboard", {{"enabled", true}}}});
  }
  document["services"] = std::move(services);
}

void ensureClashAPI(base::Json& document) {
  base::Json& clashApi = document::objectAt(document::objectAt(document, "experimental"), "clash_api");
  if (!document::hasNonEmptyString(clashApi, "external_controller")) {
    clashApi["external_controller"] = kDefaultControllerAddress;
  }
}

void ensureCacheFile(base::Json& document, bool tun) {
  base::Json& cacheFile = document::objectAt(document::objectAt(document, "experimental"), "cache_file");
  const base::Json* enabled = document::find(cacheFile, "enabled");
  // Only a missing or null flag is set, so an explicit false stays false.
  if (enabled == nullptr || enabled->is_null()) cacheFile["enabled"] = true;
  // With TUN, the path is always replaced by cache-tun.db, so a TUN run does not fall back to the
  // normal cache.db default.
  if (tun) {
    cacheFile["path"] = kTunCacheFileName;
  } else if (!document::hasNonEmptyString(cacheFile, "path")) {
    cacheFile["path"] = kCacheFileName;
  }
}

void preferLocalRuleSets(base::Json& document) {
  base::Json* route = document::find(document, "route");
  if (route == nullptr || !route->is_object()) return;
  base::Json* ruleSets = document::find(*route, "rule_set");
  if (ruleSets == nullptr || !ruleSets->is_array() || ruleSets->empty()) return;
  auto home = paths::HomeDir();
  if (!home) return;
  for (auto& ruleSet : *ruleSets) {
    std::string_view tag = document::stringViewAt(ruleSet, "tag");
    for (const auto& local : kLocalRuleSets) {
      if (tag != local.tag) continue;
      // Forward slashes in the relative path become the system's separator here.
      if (!base::isNonEmptyFile((*home / base::pathFromUtf8(local.relativePath)).make_preferred())) break;
      ruleSet["type"] = "local";
      ruleSet["format"] = "binary";
      // The stored path is the relative one with forward slashes, while the existence check used
      // the full path in the system's form.
      ruleSet["path"] = local.relativePath;
      // The fields that only a remote rule set uses are dropped.
      ruleSet.erase("url");
      ruleSet.erase("download_detour");
      ruleSet.erase("update_interval");
      break;
    }
  }
}

// Chooses the outbound that the HTTP client detours through. An outbound tagged proxy wins at
// once, then the first group, then the first other outbound. Untagged entries and the dns, block
// and direct types never count. For example, [direct "direct", selector "auto", vmess "hk"] gives
// "auto", and with nothing left the result is "".
std::string pickProxyOutboundTag(const base::Json& document) {
  const base::Json* outbounds = document::find(document, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return {};
  std::string firstGroup;
  std::string firstOther;
  for (const auto& outbound : *outbounds) {
    std::string_view tag = document::stringViewAt(outbound, "tag");
    if (tag.empty()) continue;
    std::string_view type = document::stringViewAt(outbound, "type");
    if (type == "dns" || type == "block" || type == "direct") continue;
    // The proxy tag counts only after the type check, so a direct outbound tagged proxy is still
    // skipped.
    if (tag == "proxy") return std::string(tag);
    if (document::isGroupType(type)) {
      if (firstGroup.empty()) firstGroup = tag;
    } else if (firstOther.empty()) {
      firstOther = tag;
    }
  }
  return !firstGroup.empty() ? firstGroup : firstOther;
}

void ensureHTTPClient(base::Json& document) {
  base::Json* route = document::find(document, "route");
  if (route == nullptr || !route->is_object()) return;
  std::string detour = pickProxyOutboundTag(document);
  // Without a route object or a usable outbound, the document is left as it is.
  if (detour.empty()) return;

  base::Json clients = document::takeList(document, "http_clients");
  bool found = false;
  for (auto& client : clients) {
    // Only the first client with this tag gets the detour; any later duplicates are kept
    // unchanged.
    if (!client.is_object() || document::stringViewAt(client, "tag") != kHttpClientTag) continue;
    client["detour"] = detour;
    found = true;
    break;
  }
  if (!found) clients.push_back({{"tag", kHttpClientTag}, {"detour", detour}});
  document["http_clients"] = std::move(clients);

  std::string_view current = document::stringViewAt(*route, "default_http_client");
  // A default client set by the configuration is kept unless it is empty or "default".
  if (current.empty() || current == "default") (*route)["default_http_client"] = kHttpClientTag;

  // Remote rule sets then download through the default client, that is through the proxy.
  if (base::Json* ruleSets = listOrNull(*route, "rule_set")) {
    for (auto& ruleSet : *ruleSets) {
      // Without download_detour, a remote rule set falls back to the route's default client.
      if (ruleSet.is_object() && document::stringViewAt(ruleSet, "type") == "remote") ruleSet.erase("download_detour");
    }
  }
}

void stripDirectDNSDetour(base::Json& document) {
  base::Json* dns = document::find(document, "dns");
  if (dns == nullptr || !dns->is_object()) return;
  if (base::Json* servers = listOrNull(*dns, "servers")) {
    for (auto& server : *servers) {
      const base::Json* detour = document::find(server, "detour");
      // Only the detour "direct" is removed; servers that detour elsewhere keep theirs.
      if (detour != nullptr && detour->is_string() && detour->get_ref<const std::string&>() == "direct") {
        server.erase("detour");
      }
    }
  }
}

base::Status deriveRuntimeDocument(base::Json& document, std::int64_t apiPort, bool tun, const NetworkProbe& probe) {
  if (!document.is_object()) return base::fail("the configuration is not a JSON object");
  // An apiPort of 0 or less uses 9091.
  ensureAPIService(document, apiPort > 0 ? apiPort : kDefaultApiPort);
  ensureClashAPI(document);
  ensureCacheFile(document, tun);
  preferLocalRuleSets(document);
  ensureHTTPClient(document);
  stripDirectDNSDetour(document);
  // A failed group repair ends the run, leaving the document already changed by the earlier steps.
  if (auto repaired = config::repairOutboundGroups(document); !repaired) return repaired;
  applyTunMode(document, tun, probe);
  // The AAAA reject rule is added only with TUN.
  if (tun) disableAAAAInject(document);
  // Last, so that the groups see the tags as written and the interface binding reaches
  // the endpoint through the outbound's own dial fields.
  moveWireGuardToEndpoints(document);
  return {};
}

base::Result<base::Json> BuildRuntimeConfig(const std::filesystem::path& activePath, std::int64_t apiPort, bool tun,
                                            const NetworkProbe& probe) {
  auto loaded = document::load(activePath);
  if (!loaded) {
    // A parse failure and a read failure get different prefixes, and %w keeps the cause.
    if (loaded.error().parse) return base::fail(base::errorf("parse config JSON: %w", loaded.error().error));
    return base::fail(base::errorf("read config: %w", loaded.error().error));
  }
  if (auto derived = deriveRuntimeDocument(*loaded, apiPort, tun, probe); !derived) return base::fail(derived.error());
  return std::move(*loaded);
}

base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun, const NetworkProbe& probe) {
  auto runtime = BuildRuntimeConfig(activePath, apiPort, tun, probe);
  if (!runtime) return base::fail(runtime.error());
  // The text is built only after the derivation has succeeded, so a failure writes nothing. Its
  // size hint comes from the active file plus room for the additions.
  std::string text = base::writeDocument(*runtime, document::sizeOnDisk(activePath) + kRuntimeAdditions);
  if (runtimePath.has_parent_path()) {
    // The runtime folder is created when needed, before the file is written.
    if (auto created = platform::createDirectories(runtimePath.parent_path(), base::kFolderMode); !created) {
      return created;
    }
  }
  return platform::writeFile(runtimePath, text, base::kFileMode);
}

base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun) {
  // This uses the real system probe, which only the TUN step reads.
  return PrepareRuntimeConfig(activePath, runtimePath, apiPort, tun, NetworkProbe::system());
}

}  // namespace tarnwick::runtime
