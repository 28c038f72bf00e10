/*
 * Reads two kinds of configuration text into a RuntimeFile: the controller's host, port and
 * secret, the mixed proxy's host and port, and the outbounds with their group members.
 * readSingBoxFile walks a JSON document's experimental.clash_api, inbounds and outbounds sections,
 * and readShoesFile walks a YAML sequence of map entries. Both use splitHostPort for addresses and
 * protocolName for display names. Both also give each group a current member: its "default" when
 * set, otherwise its first member. A setting the text does not contain keeps the value RuntimeFile
 * starts with.
 */
#include "runtime_file.h"

#include <yaml-cpp/yaml.h>

#include <cctype>

#include "base/json.h"
#include "base/text.h"

namespace fake_engine {
namespace {

namespace base = tarnwick::base;

// Gives an empty string when the value is not an object, the key is absent, or its value is not a
// string, so callers treat all three alike as "not set".
std::string stringAt(const base::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto entry = object.find(key);
  return entry != object.end() && entry->is_string() ? entry->get<std::string>() : std::string();
}

// Only the first byte is uppercased, so "vmess" becomes "Vmess" and "hysteria2" becomes
// "Hysteria2"; an empty type becomes "Unknown". The cast to unsigned char keeps std::toupper
// defined for bytes above 127.
std::string protocolName(const std::string& type) {
  if (type.empty()) return "Unknown";
  std::string name = type;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

// Splits at the last colon so that a bracketed IPv6 address works: "[::1]:9090" gives host "::1"
// and port 9090. The brackets are dropped only when both are present. On a false result, host may
// already have been overwritten.
bool splitHostPort(const std::string& address, std::string& host, std::uint16_t& port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto number = base::parseInt64(address.substr(colon + 1));
  if (!number || *number < 0 || *number > 65535) return false;
  port = static_cast<std::uint16_t>(*number);
  return true;
}

base::Result<RuntimeFile> readSingBoxFile(const std::string& text) {
  auto document = base::parseDocument(text);
  if (!document) return base::fail(document.error());
  RuntimeFile file;
  if (auto experimental = document->find("experimental");
      experimental != document->end() && experimental->is_object()) {
    if (auto api = experimental->find("clash_api"); api != experimental->end() && api->is_object()) {
      std::string controller = stringAt(*api, "external_controller");
      // An empty or absent external_controller is skipped, but a malformed one fails the whole
      // read rather than leaving a half-set host and port.
      if (!controller.empty() && !splitHostPort(controller, file.controllerHost, file.controllerPort)) {
        return base::fail("invalid external_controller " + controller);
      }
      file.secret = stringAt(*api, "secret");
    }
  }
  if (auto inbounds = document->find("inbounds"); inbounds != document->end() && inbounds->is_array()) {
    for (const auto& inbound : *inbounds) {
      // Only the first inbound of type "mixed" is used; the break after it ignores any later ones.
      // A missing "listen" keeps the previous mixedHost.
      if (stringAt(inbound, "type") != "mixed") continue;
      if (auto port = inbound.find("listen_port"); port != inbound.end() && port->is_number_integer()) {
        file.mixedPort = static_cast<std::uint16_t>(port->get<int>());
      }
      std::string listen = stringAt(inbound, "listen");
      if (!listen.empty()) file.mixedHost = listen;
      break;
    }
  }
  if (auto outbounds = document->find("outbounds"); outbounds != document->end() && outbounds->is_array()) {
    for (const auto& outbound : *outbounds) {
      std::string tag = stringAt(outbound, "tag");
      // Outbounds without a tag are skipped, since nothing could refer to them by name.
      if (tag.empty()) continue;
      std::string type = stringAt(outbound, "type");
      // "selector" and "urltest" get their fixed display names, and every other type is
      // capitalised by protocolName, e.g. "shadowsocks" becomes "Shadowsocks".
      Outbound entry{tag, type == "selector" ? "Selector" : type == "urltest" ? "URLTest" : protocolName(type), {}, {}};
      if (entry.isGroup()) {
        if (auto members = outbound.find("outbounds"); members != outbound.end() && members->is_array()) {
          for (const auto& member : *members) {
            // Member entries that are not strings are dropped without an error.
            if (member.is_string()) entry.members.push_back(member.get<std::string>());
          }
        }
        entry.now = stringAt(outbound, "default");
        if (entry.now.empty() && !entry.members.empty()) entry.now = entry.members.front();
      }
      file.outbounds.push_back(std::move(entry));
    }
  }
  return file;
}

// Each map entry is classed by its keys, tested in this order: clash_api_address, then
// client_group, then address together with protocol. Entries that are not maps, or that match none
// of these, are ignored.
base::Result<RuntimeFile> readShoesFile(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsSequence()) return base::fail("the configuration is not a YAML sequence");
    RuntimeFile file;
    for (const YAML::Node& entry : root) {
      if (!entry.IsMap()) continue;
      if (entry["clash_api_address"]) {
        if (!splitHostPort(entry["clash_api_address"].as<std::string>(), file.controllerHost, file.controllerPort)) {
          return base::fail("invalid clash_api_address");
        }
        if (entry["secret"]) file.secret = entry["secret"].as<std::string>();
      } else if (entry["client_group"]) {
        // Each proxy is appended to outbounds before its group is, so members always precede the
        // group that lists them.
        Outbound group{entry["client_group"].as<std::string>(), "Selector", {}, {}};
        if (const YAML::Node proxies = entry["client_proxies"]; proxies && proxies.IsSequence()) {
          for (const YAML::Node& proxy : proxies) {
            if (!proxy.IsMap() || !proxy["name"]) continue;
            std::string name = proxy["name"].as<std::string>();
            // A proxy without protocol.type gets the display name "Unknown" through protocolName.
            std::string type = proxy["protocol"] && proxy["protocol"]["type"]
                                   ? proxy["protocol"]["type"].as<std::string>()
                                   : std::string();
            group.members.push_back(name);
            file.outbounds.push_back(Outbound{name, protocolName(type), {}, {}});
          }
        }
        group.now = entry["default"] ? entry["default"].as<std::string>() : std::string();
        if (group.now.empty() && !group.members.empty()) group.now = group.members.front();
        file.outbounds.push_back(std::move(group));
      } else if (entry["address"] && entry["protocol"]) {
        std::uint16_t port = 0;
        std::string host;
        // An address that does not split is ignored here, unlike clash_api_address, which fails
        // the read. A later matching entry overrides an earlier one.
        if (splitHostPort(entry["address"].as<std::string>(), host, port)) {
          file.mixedHost = host;
          file.mixedPort = port;
        }
      }
    }
    return file;
  } catch (const YAML::Exception& error) {
    return base::fail(std::string("YAML: ") + error.what());
  }
}

}  // namespace fake_engine
