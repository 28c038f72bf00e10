#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "runtime/network_probe.h"
#include "runtime/runtime_config.h"

// The steps of the runtime preparation, one by one, for the tests.
namespace tarnwick::runtime {

// The preparation's steps on a document already in memory (changed in place).
base::Status deriveRuntimeDocument(base::Json& document, std::int64_t apiPort, bool tun, const NetworkProbe& probe);
base::Result<PreparedRuntime> deriveRuntimeDocument(base::Json& document, const RuntimeOptions& options,
                                                    const NetworkProbe& probe);

// The individual steps, in the order the preparation runs them. Each changes the document
// in place; an entry of an unexpected kind counts as absent.
void ensureAPIService(base::Json& document, std::int64_t port);
// Gives the secret the controller then asks for (see PreparedRuntime).
std::string ensureClashAPI(base::Json& document, std::string_view secret = {});
void ensureCacheFile(base::Json& document, bool tun);
void preferLocalRuleSets(base::Json& document);
std::string pickProxyOutboundTag(const base::Json& document);
void ensureHTTPClient(base::Json& document);
void stripDirectDNSDetour(base::Json& document);
// (Group repairs: config::repairOutboundGroups.)
void applyTunMode(base::Json& document, bool tun, const NetworkProbe& probe);
void bindDirectOutbounds(base::Json& document, const std::string& interfaceName);
void disableAAAAInject(base::Json& document);
// sing-box 1.13 no longer accepts outbounds of type "wireguard"; each one becomes an entry
// of "endpoints" under the same tag, so groups and rules that name it keep working.
void moveWireGuardToEndpoints(base::Json& document);

}  // namespace tarnwick::runtime
