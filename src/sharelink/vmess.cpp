#include "base/format.h"
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

constexpr std::string_view kScheme = "vmess://";

// The field of a v2rayN document as text; absent fields are "".
std::string field(const base::Json& document, std::string_view name) {
  // Present fields are converted with anyString, so a field stored as a JSON number is still read
  // as text.
  auto found = document.find(name);
  return found == document.end() ? std::string() : anyString(*found);
}

const base::Json& fieldValue(const base::Json& document, std::string_view name) {
  // A function-local static gives callers a lasting reference to an empty value when the field is
  // missing.
  static const base::Json kAbsent;
  auto found = document.find(name);
  return found == document.end() ? kAbsent : *found;
}

// The first of the fields whose trimmed text is not empty, trimmed.
std::string firstNonBlank(const base::Json& document, std::initializer_list<std::string_view> names) {
  // With sni "  " and peer "a", the result is "a".
  for (std::string_view name : names) {
    std::string value(base::trimSpace(field(document, name)));
    if (!value.empty()) return value;
  }
  return {};
}

std::optional<base::Json> transportFromDocument(const base::Json& document) {
  // Four fields map onto query names. The document's "type" is the header type, while the network
  // comes from "net". Only non-empty values are added.
  base::QueryMap query;
  query.reserve(4);
  auto put = [&query](std::string_view key, std::string value) {
    if (!value.empty()) query.add(key, std::move(value));
  };
  put("path", field(document, "path"));
  put("host", field(document, "host"));
  put("headerType", field(document, "type"));
  std::string serviceName = field(document, "serviceName");
  // "serviceName" wins and "service_name" is the fallback.
  put("serviceName", serviceName.empty() ? field(document, "service_name") : serviceName);
  std::string network = field(document, "net");
  return buildV2RayTransport(network.empty() ? "tcp" : network, query);
}

std::optional<base::Json> tlsFromDocument(const base::Json& document) {
  std::string mode = base::toLowerAscii(field(document, "tls"));
  std::string serverName = firstNonBlank(document, {"sni", "peer"});
  std::string host = field(document, "host");
  // The host doubles as the server name only when tls is "tls" or "reality" and neither sni nor
  // peer is set.
  if (serverName.empty() && !host.empty() && (mode == "tls" || mode == "reality")) serverName = host;
  std::string publicKey = firstNonBlank(document, {"pbk", "publicKey"});
  // A public key without a tls mode implies reality.
  if (mode.empty() && !publicKey.empty()) mode = "reality";
  std::string fingerprint = field(document, "fp");
  std::string alpn = field(document, "alpn");
  std::string shortId = firstNonBlank(document, {"sid", "shortId"});
  std::string spiderX = field(document, "spx");
  return buildTLS({
      .security = mode,
      .serverName = serverName,
      .fingerprint = fingerprint,
      .alpn = alpn,
      .insecure = anyBool(fieldValue(document, "allowInsecure")) || anyBool(fieldValue(document, "insecure")),
      .publicKey = publicKey,
      .shortId = shortId,
      .spiderX = spiderX,
  });
}

base::Result<Node> parseVMessURL(std::string_view line) {
  auto link = parseLink(line, "bad vmess link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // The URL form needs a username to use as UUID, a host and an explicit port.
  if (url.username.empty() || url.host.empty() || link->port == 0) {
    return base::fail("vmess: incomplete fields (need base64 JSON or uuid@host:port)");
  }
  auto uuid = normalizeUUID(url.username);
  if (!uuid) return base::fail(base::errorf("vmess: %w", uuid.error()));

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "vmess-", url.host);
  base::Json outbound = makeOutbound("vmess", tag, url.host, link->port);
  outbound["uuid"] = std::move(*uuid);
  std::string_view security = queryFirst(query, {"encryption", "scy"});
  // "auto" is the default; a query value is copied as written.
  outbound["security"] = security.empty() ? "auto" : security;
  outbound["alter_id"] = queryInt(query, {"aid", "alterId", "alter_id"});
  std::string_view network = queryFirst(query, {"type", "net", "network"});
  if (auto transport = buildV2RayTransport(network.empty() ? "tcp" : network, query)) {
    outbound["transport"] = std::move(*transport);
  }
  // No default security, so TLS appears only when the query implies it.
  if (auto tls = buildTLSFromQuery(query, "")) outbound["tls"] = std::move(*tls);
  applyPacketEncoding(outbound, query);
  applyMultiplex(outbound, query);
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace

base::Result<Node> parseVMess(std::string_view line) {
  std::string_view body = line;
  for (std::size_t i = 0; i + kScheme.size() <= line.size(); ++i) {
    if (base::startsWithIgnoreCaseAscii(line.substr(i), kScheme)) {
      body = line.substr(i + kScheme.size());
      break;
    }
  }
  std::string_view fragment;
  // The fragment is split off before decoding and handed on still escaped.
  if (auto hash = body.find('#'); hash != std::string_view::npos) {
    fragment = body.substr(hash + 1);
    body = body.substr(0, hash);
  }
  // The JSON path is taken only when the body decodes and starts with "{" after trimming. Anything
  // else, including Base64 that decodes to other text, is retried as the URL form.
  if (auto decoded = decodeBase64(body); decoded && base::trimSpace(*decoded).starts_with('{')) {
    return parseVMessJSON(*decoded, fragment);
  }
  // The URL form reparses the full original line, fragment included.
  return parseVMessURL(line);
}

base::Result<Node> parseVMessJSON(std::string_view json, std::string_view fragment) {
  auto parsed = base::parseJson(json);
  if (!parsed) return base::fail(base::errorf("vmess json: %w", parsed.error()));
  base::Json document = std::move(*parsed);
  if (!document.is_object()) return base::fail(base::errorf("vmess json: %w", base::Error("not an object")));
  jsonNumbersAsFloat(document);

  std::string server = field(document, "add");
  // Port 0 or a missing port counts as missing; other values must still pass checkPort.
  std::int64_t port = anyInt(fieldValue(document, "port"));
  std::string id = field(document, "id");
  if (server.empty() || port == 0 || id.empty()) return base::fail("vmess: incomplete fields");
  if (auto valid = checkPort(port); !valid) return base::fail(base::errorf("vmess: %w", valid.error()));
  auto uuid = normalizeUUID(id);
  if (!uuid) return base::fail(base::errorf("vmess: %w", uuid.error()));

  std::string name = field(document, "ps");
  // A non-empty "ps" name wins and is sanitised; the link's fragment is used only when "ps" is
  // empty.
  std::string tag = name.empty() ? tagFromFragment(fragment, "vmess-", server) : sanitizeTag(name);
  base::Json outbound = makeOutbound("vmess", tag, server, port);
  outbound["uuid"] = std::move(*uuid);
  std::string security = field(document, "scy");
  if (security.empty()) security = field(document, "security");
  // "tls" and "reality" in this field are TLS modes, not ciphers, so they become "auto".
  if (security.empty() || security == "tls" || security == "reality") security = "auto";
  outbound["security"] = std::move(security);
  outbound["alter_id"] = anyInt(fieldValue(document, "aid"));
  if (auto transport = transportFromDocument(document)) outbound["transport"] = std::move(*transport);
  if (auto tls = tlsFromDocument(document)) outbound["tls"] = std::move(*tls);
  // Unlike the URL form, the value is neither lowercased nor checked for "none".
  if (std::string encoding = field(document, "packetEncoding"); !encoding.empty()) {
    outbound["packet_encoding"] = std::move(encoding);
  }
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
