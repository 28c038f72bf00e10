#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

// The shoes runtime file: the user's sing-box configuration translated into the YAML that
// shoes reads (a controller entry, one selector client group over the translated nodes and
// a local mixed listener with routing rules), or the user's own hand-written shoes file.
namespace tarnwick::shoes {

inline constexpr std::string_view kShoesRuntimeFileName = "config.runtime.shoes.yaml";

// "config.runtime.shoes.yaml" beside the sing-box runtime file (RuntimeConfigPath), or the
// error of HomeDir.
base::Result<std::filesystem::path> RuntimeShoesConfigPath();

// Writes the runtime file for shoes at `runtimePath`. A readable, non-empty hand-written
// file named by `shoesConfigPath` is copied byte for byte; otherwise the active sing-box
// configuration at `activeConfigPath` is translated. Ports below 1 become 9090 and 7890, an
// empty secret the default one.
base::Status PrepareRuntimeShoesConfig(const std::filesystem::path& activeConfigPath,
                                       const std::filesystem::path& runtimePath, const std::string& shoesConfigPath,
                                       std::int64_t controllerPort, std::int64_t mixedPort, const std::string& secret);

// The content PrepareRuntimeShoesConfig writes, without writing it.
base::Result<std::string> RenderRuntimeShoesConfig(const std::filesystem::path& activeConfigPath,
                                                   const std::string& shoesConfigPath, std::int64_t controllerPort,
                                                   std::int64_t mixedPort, const std::string& secret);

}  // namespace tarnwick::shoes
