/*
 * Builds the listener's rule list from a sing-box document in a fixed order. Private ranges go
 * direct without resolving. China goes direct, using the local geosite/geoip .srs files when they
 * exist plus the "cn" suffix. Each translatable route rule follows, and a catch-all through the
 * proxy chain comes last. A route rule is reduced to masks from domain_suffix, domain_keyword,
 * ip_cidr and one rule_set file; several masks are joined under "any". The data folder locates
 * both the China files and relative rule_set paths; the one-argument buildShoesRules takes that
 * folder from HomeDir.
 */
#include <algorithm>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "config/document_access.h"
#include "paths/paths.h"
#include "shoes/runtime_internal.h"

namespace tarnwick::shoes {

namespace document = config::document;
namespace {

using base::Json;

// Rule-set files that the China rule always covers; route rules naming them add nothing.
constexpr std::string_view kGeositeCn = "geosite-cn";
constexpr std::string_view kGeoipCn = "geoip-cn";

// The path as shoes reads it: UTF-8 with forward slashes.
std::string forwardSlashes(const std::filesystem::path& path) {
  std::string text = base::pathToUtf8(path);
  // Example: "C:\data\x.srs" becomes "C:/data/x.srs".
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool isFileNotFolder(const std::filesystem::path& path) {
  // The error_code overload does not throw. An unreadable or missing path counts as not a file,
  // and symlinks are followed because status is used.
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

Json pathMask(const std::filesystem::path& path) { return Json{{"path", forwardSlashes(path)}}; }

// A mask {key: [strings]} when the rule's entry is a list holding at least one string.
std::optional<Json> listMask(const Json& rule, std::string_view key) {
  const Json* list = document::find(rule, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  Json strings = Json::array();
  // Non-string elements are dropped: ["a", 1] gives {key: ["a"]}. A list holding no strings gives
  // no mask at all.
  for (const auto& element : *list) {
    if (element.is_string()) strings.push_back(element);
  }
  if (strings.empty()) return std::nullopt;
  return Json{{std::string(key), std::move(strings)}};
}

// The file of a route rule-set definition, when the rule names exactly one that exists.
std::optional<Json> ruleSetMask(const Json& rule, const Json& route, const std::filesystem::path& dataDir) {
  std::string_view name = document::stringViewAt(rule, "rule_set");
  if (name.empty() || name == kGeositeCn || name == kGeoipCn) return std::nullopt;
  const Json* definitions = document::find(route, "rule_set");
  if (definitions == nullptr || !definitions->is_array()) return std::nullopt;
  // A definition with this tag but an empty path is passed over, so a later definition with the
  // same tag can still match. The first one with a path decides.
  for (const auto& definition : *definitions) {
    if (document::stringViewAt(definition, "tag") != name) continue;
    std::string_view written = document::stringViewAt(definition, "path");
    if (written.empty()) continue;
    std::filesystem::path path = base::pathFromUtf8(written);
    if (path.is_relative()) {
      // A relative path cannot be located without a data folder, so the rule simply loses this
      // mask.
      if (dataDir.empty()) return std::nullopt;
      path = dataDir / path;
    }
    // A missing file drops the mask rather than pointing shoes at a path that does not exist.
    if (!isFileNotFolder(path)) return std::nullopt;
    return pathMask(path);
  }
  return std::nullopt;
}

std::optional<Json> translateRouteRule(const Json& rule, const Json& route, const std::filesystem::path& dataDir) {
  std::string_view action = document::stringViewAt(rule, "action");
  if (action == "sniff" || action == "hijack-dns") return std::nullopt;
  // Private addresses already have their own rule at the top of the list.
  if (const Json* priv = document::find(rule, "ip_is_private"); priv && priv->is_boolean() && priv->get<bool>()) {
    return std::nullopt;
  }

  Json masks = Json::array();
  for (std::string_view key : {"domain_suffix", "domain_keyword", "ip_cidr"}) {
    if (auto mask = listMask(rule, key)) masks.push_back(std::move(*mask));
  }
  if (auto mask = ruleSetMask(rule, route, dataDir)) masks.push_back(std::move(*mask));
  // A rule with nothing translatable, for example only process_name, is dropped rather than
  // becoming match-all.
  if (masks.empty()) return std::nullopt;

  Json translated = Json::object();
  std::string_view outbound = document::stringViewAt(rule, "outbound");
  // "direct" is checked first, so outbound "direct" with action "reject" still goes direct. Any
  // other tag, whether a node or a group, collapses into the single "proxy" chain.
  if (outbound == "direct") {
    translated["client_chain"] = "direct";
  } else if (outbound == "block" || action == "reject") {
    translated["action"] = "block";
  } else {
    translated["client_chain"] = "proxy";
  }
  // A lone mask stands by itself; domain_suffix plus ip_cidr gives {"any": [{domain_suffix...},
  // {ip_cidr...}]}.
  translated["masks"] = masks.size() == 1 ? std::move(masks[0]) : Json{{"any", std::move(masks)}};
  return translated;
}

}  // namespace

Json buildShoesRules(const Json& document, const std::filesystem::path& dataDir) {
  Json rules = Json::array();
  rules.push_back(Json{
      {"masks",
       {{"any", Json::array({Json{
                    {"ip_cidr", {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "fc00::/7"}}}})}}},
      {"client_chain", "direct"},
      {"no_resolve", true}});

  Json china = Json::array();
  // Empty files are skipped. The "cn" suffix below is always added, so the China rule never ends
  // up with an empty "any".
  if (!dataDir.empty()) {
    for (auto name : {"geosite-cn.srs", "geoip-cn.srs"}) {
      auto path = dataDir / "rule-set" / name;
      if (base::isNonEmptyFile(path)) china.push_back(pathMask(path));
    }
  }
  china.push_back(Json{{"domain_suffix", {"cn"}}});
  rules.push_back(Json{{"masks", {{"any", std::move(china)}}}, {"client_chain", "direct"}});

  const Json* route = document::find(document, "route");
  const Json* routeRules = route ? document::find(*route, "rules") : nullptr;
  if (routeRules != nullptr && routeRules->is_array()) {
    for (const auto& rule : *routeRules) {
      if (!rule.is_object()) continue;
      if (auto translated = translateRouteRule(rule, *route, dataDir)) rules.push_back(std::move(*translated));
    }
  }

  // A single string mask rather than a list; appended last so that every earlier rule comes before
  // it.
  rules.push_back(Json{{"masks", "0.0.0.0/0"}, {"client_chain", "proxy"}});
  return rules;
}

Json buildShoesRules(const Json& document) {
  std::filesystem::path dataDir;
  // Without HomeDir the folder stays empty, which skips the China files and relative rule sets. If
  // making the path absolute fails, the unchanged home path is used.
  if (auto home = paths::HomeDir()) {
    std::error_code error;
    dataDir = std::filesystem::absolute(*home, error);
    if (error) dataDir = *home;
  }
  return buildShoesRules(document, dataDir);
}

}  // namespace tarnwick::shoes
