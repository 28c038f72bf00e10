#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::base {

// A URL split into its parts the way the share-link formats expect: user name, password,
// path and fragment percent-decoded, the query kept raw for parseQuery. Every member has an
// initializer so that callers can name only the parts they care about.
struct Url {
  // Lower-cased; empty for a relative reference.
  std::string scheme{};
  bool hasUserinfo = false;
  std::string username{};
  std::string password{};
  // A ":" followed the user name, even with nothing after it.
  bool hasPassword = false;
  // Without the port and without the brackets of an IPv6 literal.
  std::string host{};
  // Digits as written, possibly empty.
  std::string port{};
  std::string path{};
  // After "?", not decoded.
  std::string rawQuery{};
  // After "#", decoded.
  std::string fragment{};
  // What follows "scheme:" when it does not start with "/" (as in "mailto:someone"); such a
  // URL has no authority and no path.
  std::string opaque{};

  bool hasExplicitPort() const { return !port.empty(); }
  bool operator==(const Url&) const = default;
};

// Reads absolute URLs and relative references. Fails on control characters before the
// fragment, a bad percent escape anywhere, a port that is not all digits, a user-info
// part with characters a URL may not carry there, characters a host name may not hold,
// and a bracketed host that is not an IPv6 address. The port's range is not checked.
Result<Url> parseUrl(std::string_view text);

// The decoded parameters of a query: each key with its values in order of appearance,
// keys in the order they first appeared.
class QueryMap {
 public:
  struct Entry {
    std::string key;
    std::vector<std::string> values;
    bool operator==(const Entry&) const = default;
  };

  // Room for `count` parameters without reallocating.
  void reserve(std::size_t count) { parameters_.reserve(count); }
  void add(std::string_view key, std::string value);
  // Makes `value` the only value of `key`.
  void set(std::string_view key, std::string value);

  bool contains(std::string_view key) const;
  // Empty when the key is absent.
  std::vector<std::string> values(std::string_view key) const;
  // The first value of `key`, or "" when the key is absent.
  std::string_view first(std::string_view key) const;

  // Grouped by key; built on each call.
  std::vector<Entry> entries() const;
  bool empty() const { return parameters_.empty(); }
  // The number of distinct keys.
  std::size_t size() const { return entries().size(); }

  bool operator==(const QueryMap& other) const { return entries() == other.entries(); }

 private:
  struct Parameter {
    std::string key;
    std::string value;
  };
  // In order of appearance. A link carries a handful of parameters, which a linear search
  // finds quickly; keeping them flat spares one allocation per key and any search on add.
  std::vector<Parameter> parameters_;
};

// Splits a raw query at "&" into "key=value" pairs ("=" optional) and decodes both sides
// with unescapeQueryComponent. Pairs that fail to decode are left out. A ";" is part of the
// value: share links write lists such as "alpn=h2;http/1.1" unescaped.
QueryMap parseQuery(std::string_view rawQuery);

// Percent escapes decoded and "+" read as a space; a bad escape is an error.
Result<std::string> unescapeQueryComponent(std::string_view text);
// Percent escapes decoded; "+" stays as it is.
Result<std::string> unescapePath(std::string_view text);

// One path segment for a request: letters, digits and - _ . ~ $ & + : = @ stay, every other
// byte becomes "%XX" with upper-case hex digits.
std::string escapePathSegment(std::string_view text);
// A query key or value: letters, digits and - _ . ~ stay, space becomes "+", every other
// byte becomes "%XX".
std::string escapeQueryComponent(std::string_view text);

}  // namespace tarnwick::base
