#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime_file.h"

namespace fake_engine {

// Serves the controller API for the groups and nodes of `file` on its controller address,
// on a thread of its own. Each request is written to standard output as one line.
// Port 0 takes any free port; `boundPort` tells which. Returns false with `error` filled
// in when the address cannot be bound.
bool startController(const RuntimeFile& file, int delayMilliseconds, std::uint16_t& boundPort, std::string& error);

}  // namespace fake_engine
