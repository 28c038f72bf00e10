#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace fake_engine {

// What sing-box 1.13 refuses in a configuration's "outbounds" and "endpoints" (other
// sections are not looked at), as the message its check prints after the level, e.g.
// `decode config at PATH: outbounds[3]: json: unknown field "foo"`. Like the engine, every
// entry is decoded before any is started, so a decoding fault anywhere comes first.
// Nothing when the engine would accept both lists.
std::optional<std::string> findRefusal(const tarnwick::base::Json& document, const std::string& path);

}  // namespace fake_engine
