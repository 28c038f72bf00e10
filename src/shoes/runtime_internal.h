#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "shoes/runtime.h"

// The parts of the shoes runtime file.
namespace tarnwick::shoes {

// What the runtime file needs besides the sing-box document.
struct ShoesRuntimeSettings {
  std::int64_t controllerPort = 9090;
  std::int64_t mixedPort = 7890;
  std::string secret;
  // "strategy" or "type", see shoesGroupKey.
  std::string groupKey;
  // Where the rule-set files live; empty when the data folder is unknown.
  std::filesystem::path dataDir;
};

// The three entries of the runtime file for a parsed sing-box document, serialised.
// Failures are "marshal shoes YAML: ...".
base::Result<std::string> buildShoesRuntimeYaml(const base::Json& document, const ShoesRuntimeSettings& settings);

// The listener's routing rules for a parsed sing-box document: private addresses and China
// direct, the translated route rules, everything else through the proxy group. Rule-set
// files are looked for in the data folder (HomeDir); the second form names the folder.
base::Json buildShoesRules(const base::Json& document);
base::Json buildShoesRules(const base::Json& document, const std::filesystem::path& dataDir);

}  // namespace tarnwick::shoes
