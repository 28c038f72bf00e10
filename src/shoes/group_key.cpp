#include "shoes/group_key_internal.h"

#include <array>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "engines/engines.h"
#include "engines/executable_search.h"
#include "platform/process.h"

namespace tarnwick::shoes {
namespace {

struct VersionRun {
  std::optional<platform::ProcessOutput> output;
  bool timedOut = false;
};

VersionRun runVersion(const std::filesystem::path& program, const char* argument, std::chrono::milliseconds timeLimit) {
  // The version is read from standard output alone; a warning on standard error may name
  // any version.
  auto result =
      platform::runProcess({.program = program, .arguments = {argument}, .separateErrorOutput = true}, timeLimit);
  if (!result) return {std::nullopt, result.error().is(std::errc::timed_out)};
  return {std::move(*result), false};
}

// The trimmed version text a candidate prints, or "" when it prints nothing usable.
std::string versionOutput(const std::filesystem::path& program, std::chrono::milliseconds timeLimit) {
  VersionRun first = runVersion(program, "version", timeLimit);
  if (first.output && first.output->exitCode == 0) return std::string(base::trimSpace(first.output->output));
  // A program that hung once is not given a second chance to hang.
  if (first.timedOut) return {};
  VersionRun second = runVersion(program, "--version", timeLimit);
  if (!second.output) return {};
  return std::string(base::trimSpace(second.output->output));
}

}  // namespace

std::vector<std::filesystem::path> shoesExecutableCandidates() {
  std::vector<std::filesystem::path> candidates;
  for (auto& found : engines::findExecutables(engines::Engine::Shoes)) candidates.push_back(std::move(found.path));
  return candidates;
}

std::string shoesGroupKeyFrom(const std::vector<std::filesystem::path>& candidates,
                              std::chrono::milliseconds timeLimit) {
  static constexpr std::array<std::string_view, 5> kStrategyVersions = {"0.3.0", "0.3.1", "0.3.2", "0.3.3", "0.3.4"};
  for (const auto& candidate : candidates) {
    std::string output = versionOutput(candidate, timeLimit);
    if (output.empty()) continue;
    for (auto version : kStrategyVersions) {
      if (output.find(version) != std::string::npos) return std::string(kShoesGroupKeyStrategy);
    }
    return std::string(kShoesGroupKeyType);
  }
  return std::string(kShoesGroupKeyType);
}

std::string shoesGroupKey() { return shoesGroupKeyFrom(shoesExecutableCandidates()); }

}  // namespace tarnwick::shoes
