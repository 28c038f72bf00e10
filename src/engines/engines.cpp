/*
 * Maps between the Engine enum and the per-engine command lines, executable names, version parsing
 * and release asset keys. Every function here is a plain choice on the engine, except
 * assetPlatformKey, which builds its sing-box key once.
 */
#include "engines/engines.h"

#include "base/files.h"
#include "base/text.h"
#include "platform/system_facts.h"

namespace tarnwick::engines {
namespace {

// Trims the text, then walks back from its end to the last space, tab or line break. For "a b\tc"
// it gives "c"; empty text gives an empty view.
std::string_view lastWord(std::string_view text) {
  text = base::trimSpace(text);
  std::size_t end = text.size();
  std::size_t start = end;
  while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '\n' &&
         text[start - 1] != '\r') {
    --start;
  }
  return text.substr(start, end - start);
}

}  // namespace

// The match is exact and case-sensitive, so "Shoes" selects sing-box.
Engine engineFromName(std::string_view name) { return name == kShoesName ? Engine::Shoes : Engine::SingBox; }

std::string_view engineName(Engine engine) { return engine == Engine::Shoes ? kShoesName : kSingBoxName; }

std::string executableName(Engine engine) { return platform::executableFileName(engineName(engine)); }

std::vector<std::string> runArguments(Engine engine, const std::filesystem::path& config,
                                      const std::filesystem::path& workDirectory) {
  if (engine == Engine::Shoes) return {"--no-reload", base::pathToUtf8(config)};
  return {"run", "-c", base::pathToUtf8(config), "-D", base::pathToUtf8(workDirectory)};
}

std::vector<std::string> checkArguments(Engine engine, const std::filesystem::path& config,
                                        const std::filesystem::path& workDirectory) {
  if (engine == Engine::Shoes) return {"check", base::pathToUtf8(config)};
  return {"check", "-c", base::pathToUtf8(config), "-D", base::pathToUtf8(workDirectory)};
}

std::string parseVersion(Engine engine, std::string_view output) {
  if (engine == Engine::Shoes) return std::string(lastWord(output));
  // Only the first line that holds "version" counts; output without such a line gives an empty
  // string.
  for (std::string_view line : base::split(output, '\n')) {
    if (line.find("version") != std::string_view::npos) return std::string(lastWord(line));
  }
  return {};
}

std::string_view assetPlatformKey(Engine engine) {
  // Built once, on the first call, and kept for the program's life, so the returned view of it
  // stays valid.
  static const std::string singBoxKey = std::string(platform::systemName()) + "-amd64";
  return engine == Engine::Shoes ? platform::targetTriple() : std::string_view(singBoxKey);
}

}  // namespace tarnwick::engines
