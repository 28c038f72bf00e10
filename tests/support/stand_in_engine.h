#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/child_process.h"

namespace tarnwick::testing {

// A runtime configuration with the controller on a loopback port the system picks, guarded by
// `secret`, and the group "proxy" choosing between the nodes "hk" (its default) and "jp".
base::Json runtimeWithController(const std::string& secret);

// The stand-in engine `program` run beside the test (Linux) on `runtime`, which is written to
// config.runtime.json in `folder`; the engine's output goes to engine.log there.
std::unique_ptr<ChildProcess> startStandInEngine(const std::string& program, const base::Json& runtime,
                                                 const std::filesystem::path& folder);

// The port the engine's controller listens on, once its output says so; nothing when it has
// not said so within `deadline`.
std::optional<int> controllerPort(const ChildProcess& engine,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace tarnwick::testing
