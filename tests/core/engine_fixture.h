#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/manager.h"
#include "support/sandbox.h"

namespace tarnwick::core::testing {

// A sandboxed home with the stand-in engine copied into place under an engine's name.
// Switch variables set through setSwitch are removed again after the test; the log of the
// engine is printed when a test fails.
class EngineTest : public tarnwick::testing::SandboxedTest {
 public:
  // The stand-in built beside the tests.
  static std::filesystem::path fakeEngineBuild();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A copy of the stand-in named like the engine, in `folder`.
  std::filesystem::path installEngine(const std::string& engine, const std::filesystem::path& folder);
  // Runtime files, with a controller on any free port when asked for.
  std::filesystem::path writeSingBoxConfig(bool controller = false);
  std::filesystem::path writeShoesConfig(const std::string& groupKey, bool controller = false);
  // The controller port of the engine that wrote the next "controller listening" line to
  // `log` after `offset`; 0 when none appears in time.
  static std::uint16_t controllerPort(const std::filesystem::path& log, std::size_t offset = 0);
  std::filesystem::path logPath() const { return dataDir() / "logs" / "core.log"; }

  void setSwitch(const std::string& name, const std::string& value);

  Manager manager;

 private:
  std::vector<std::string> switches_;
};

// Whether something answers HTTP on 127.0.0.1:port.
bool answers(std::uint16_t port);

// Ends a process from outside, as a user or the system would (kill -KILL, taskkill /F).
void killFromOutside(int processId);

}  // namespace tarnwick::core::testing
