#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// The client side of the running engine's Clash-compatible controller API: read the members
// of a selector group and switch the member in use without restarting the engine.
namespace tarnwick::clashapi {

// Every request, from connecting to the last byte of the answer, ends within this time.
inline constexpr std::chrono::milliseconds kRequestTimeout{5000};

// How requests are sent: plain HTTP on the loopback interface, no proxy.
struct HttpClient {
  std::chrono::milliseconds timeout = kRequestTimeout;
};

// A selector group as the API reports it.
struct GroupMembers {
  std::string now;               // empty when the API gives none
  std::vector<std::string> all;  // member names in order; entries that are not strings are left out
};

// Built by the caller for each use; holds no other state, so callers on different threads
// build their own.
struct Client {
  // Scheme, host and port without a trailing slash, such as "http://127.0.0.1:9090".
  std::string BaseURL{};
  // Bearer secret; empty sends no "Authorization" header.
  std::string Secret{};
  HttpClient HTTPClient{};

  // The "proxies" member of GET /proxies: each outbound or group name with its object.
  base::Result<std::map<std::string, base::Json>> Proxies() const;

  // Makes `name` the member in use of `group`.
  base::Status Select(std::string_view group, std::string_view name) const;

  // The member in use of `group` and its member list.
  base::Result<GroupMembers> GroupNow(std::string_view group) const;

 private:
  // Sends `method` to BaseURL + `path`, with `body` as compact JSON when given. Any status
  // below 300 gives the answer's body; others give "clash api METHOD PATH: 404 Not Found".
  // A body that breaks off after the answer's head is given as far as it came; running out
  // of time is an error all the same.
  base::Result<std::string> doRequest(std::string_view method, std::string_view path,
                                      const base::Json* body = nullptr) const;
};

// The member in use and the member names of one entry of the "proxies" map; an entry that is
// not an object has neither.
GroupMembers membersOf(const base::Json& entry);

// A client for the engine's controller at 127.0.0.1:9090.
Client newClient(std::string secret);

}  // namespace tarnwick::clashapi
