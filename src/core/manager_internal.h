#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/child_process.h"

// Steps of the engine manager that its tests reach directly.
namespace tarnwick::core {

base::Status copyBinary(const std::filesystem::path& source, const std::filesystem::path& target);
void rotateLogIfNeeded(const std::filesystem::path& path, std::int64_t limit, std::int64_t keep);
std::string stripANSI(std::string_view text);
// Ties a launched engine to the job, creating the job on first use; failures are silent.
void assignToJob(const platform::ChildProcess* process);
// Watcher threads of all managers that have been started and not yet joined or let go.
std::size_t watcherThreadCount();

}  // namespace tarnwick::core
