/*
 * Checks the engine helpers: the argument lists that run or check each engine with a config file
 * and a work folder, the choice of engine from a name, and the version read from an engine's
 * printed output.
 */
#include "engines/engines.h"

#include <gtest/gtest.h>

namespace tarnwick::engines {
namespace {

TEST(EnginesTest, CommandLines) {
  std::filesystem::path config = "runtime/config.runtime.json";
  std::filesystem::path work = "data";
  EXPECT_EQ(runArguments(Engine::SingBox, config, work),
            (std::vector<std::string>{"run", "-c", "runtime/config.runtime.json", "-D", "data"}));
  EXPECT_EQ(checkArguments(Engine::SingBox, config, work),
            (std::vector<std::string>{"check", "-c", "runtime/config.runtime.json", "-D", "data"}));
  // Shoes takes the config path alone; the work folder is not passed to it.
  EXPECT_EQ(runArguments(Engine::Shoes, "s.yaml", work), (std::vector<std::string>{"--no-reload", "s.yaml"}));
  EXPECT_EQ(checkArguments(Engine::Shoes, "s.yaml", work), (std::vector<std::string>{"check", "s.yaml"}));
}

TEST(EnginesTest, NamesDefaultToSingBox) {
  EXPECT_EQ(engineFromName("shoes"), Engine::Shoes);
  // Only the exact lowercase "shoes" picks Shoes, so an empty name, a different case or an unknown
  // name all fall back to SingBox.
  for (const char* name : {"sing-box", "", "Shoes", "other"}) EXPECT_EQ(engineFromName(name), Engine::SingBox) << name;
  EXPECT_TRUE(executableName(Engine::SingBox).starts_with("sing-box"));
}

TEST(EnginesTest, ParsesVersionOutput) {
  struct Case {
    Engine engine;
    const char* output;
    const char* version;
  };
  // SingBox's version is read from its "sing-box version" line, even after other lines or with
  // CRLF endings. Shoes' version follows "shoes " or "version: ", with trailing spaces dropped and
  // a leading "v" kept. Output with no such line gives an empty string.
  const Case cases[] = {
      {Engine::SingBox, "sing-box version 1.13.1\n\nEnvironment: go1.25 windows/amd64\n", "1.13.1"},
      {Engine::SingBox, "build info\r\nsing-box version 1.12.0-beta.3\r\n", "1.12.0-beta.3"},
      {Engine::SingBox, "no such line\n", ""},
      {Engine::Shoes, "shoes 0.3.2\n", "0.3.2"},
      {Engine::Shoes, "Starting\nversion: v0.2.7  \n\n", "v0.2.7"},
      {Engine::Shoes, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.engine, c.output), c.version) << c.output;
}

}  // namespace
}  // namespace tarnwick::engines
