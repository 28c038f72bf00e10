#pragma once

#include <span>
#include <string_view>

// What sing-box 1.13 accepts in the entries of "outbounds" and "endpoints": for each type
// the fields it decodes, the fields it cannot start without and the values it knows. The
// tables themselves are in outbound_tables.cpp; outbound_check.cpp walks a file with them.
namespace fake_engine {

struct ObjectTable;

// How a field's value is read beyond being present.
enum class Shape {
  Value,         // anything; not looked into
  Port,          // an integer 0-65535 that must not be 0 when given
  ListenPort,    // an integer 0-65535, 0 allowed
  PortRanges,    // a list of "N" or "N:M" port ranges (a single text for one range)
  Object,        // an object whose keys `table` lists
  ObjectOrBool,  // true/false, or an object whose keys `table` lists
  ObjectList,    // a list of objects whose keys `table` lists (a single object for one)
  Transport,     // a transport object, its keys chosen by its "type"
};

struct Field {
  std::string_view name;
  Shape shape = Shape::Value;
  const ObjectTable* table = nullptr;
  // The values the engine knows for this field; empty: any. A blank value means "the
  // default" and is always accepted for an optional field.
  std::span<const std::string_view> values = {};
};

struct ObjectTable {
  std::span<const Field> fields;
  // Fields that must be present and not blank; "a|b" asks for one of the two.
  std::span<const std::string_view> required = {};
  // Whether the dial fields shared by every connecting type are also accepted.
  bool dial = false;
};

struct TypeEntry {
  std::string_view type;
  const ObjectTable* table;
  // Carried over QUIC: the TLS block takes no uTLS or Reality.
  bool quic = false;
  // The TLS fields the type supports, when it supports fewer than all; empty: all.
  std::span<const std::string_view> tlsSubset = {};
};

// A type the engine has dropped, and what it says when it meets one.
struct RemovedType {
  std::string_view type;
  std::string_view message;
};

std::span<const TypeEntry> outboundTypes();
std::span<const TypeEntry> endpointTypes();
std::span<const RemovedType> removedOutboundTypes();
// The transport types ("http", "ws", "quic", "grpc", "httpupgrade").
std::span<const TypeEntry> transportTypes();
std::span<const Field> dialFields();

}  // namespace fake_engine
