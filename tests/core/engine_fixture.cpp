/*
 * Implements the EngineTest helpers. They copy the fake-engine build into an engine folder, write
 * small sing-box JSON or shoes YAML runtime configs under the data folder, and read the controller
 * port back from the log. Switches are recorded when set, so TearDown can unset them after
 * stopping the manager. Two free helpers probe a local HTTP port and force-kill a process by id.
 */
#include "engine_fixture.h"

#include <httplib.h>

#include "base/files.h"
#include "engines/engines.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarnwick::core::testing {

void EngineTest::SetUp() { SandboxedTest::SetUp(); }

void EngineTest::TearDown() {
  (void)manager.Stop();
  for (const auto& name : switches_) platform::unsetEnvironmentVariable(name);
  if (HasFailure()) {
    std::printf("---- core.log\n%s\n----\n", tarnwick::testing::readFile(logPath()).c_str());
  }
  SandboxedTest::TearDown();
}

// The program is looked for in the folder of the running test executable, with ".exe" added on
// Windows.
std::filesystem::path EngineTest::fakeEngineBuild() {
  auto self = platform::currentExecutablePath();
#ifdef _WIN32
  return self->parent_path() / "fake-engine.exe";
#else
  return self->parent_path() / "fake-engine";
#endif
}

std::filesystem::path EngineTest::installEngine(const std::string& engine, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto target = folder / engines::executableName(engines::engineFromName(engine));
  // overwrite_existing lets a test install into the same folder more than once.
  std::filesystem::copy_file(fakeEngineBuild(), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::filesystem::path EngineTest::writeSingBoxConfig(bool withController) {
  std::string controller;
  // Port 0 lets the engine choose any free port, which controllerPort later reads from the log.
  if (withController) controller = R"("experimental": {"clash_api": {"external_controller": "127.0.0.1:0"}},)";
  auto path = dataDir() / "runtime" / "config.runtime.json";
  tarnwick::testing::writeFile(path, "{" + controller + R"(
  "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": ["a"]}, {"type": "direct", "tag": "a"}]})");
  return path;
}

std::filesystem::path EngineTest::writeShoesConfig(const std::string& groupKey, bool withController) {
  std::string controller =
      withController ? "- clash_api_address: 127.0.0.1:0\n  secret: quorvane\n" : "- cors_origins:\n  - '*'\n";
  auto path = dataDir() / "runtime" / "config.runtime.shoes.yaml";
  tarnwick::testing::writeFile(path, controller + "- client_group: proxy\n  client_proxies:\n  - name: direct\n" +
                                         "    address: 127.0.0.1:0\n    protocol:\n      type: socks\n" +
                                         "  default: direct\n  " + groupKey + ": selector\n");
  return path;
}

void EngineTest::setSwitch(const std::string& name, const std::string& value) {
  platform::setEnvironmentVariable(name, value);
  switches_.push_back(name);
}

std::uint16_t EngineTest::controllerPort(const std::filesystem::path& log, std::size_t offset) {
  const std::string marker = "controller listening at 127.0.0.1:";
  std::uint16_t port = 0;
  // The log is polled for up to 20 seconds. Searching from offset skips lines written by earlier
  // engine runs, and atoi reads the digits after the marker. The port stays 0 if the marker never
  // appears.
  tarnwick::testing::waitFor(
      [&] {
        std::string text = tarnwick::testing::readFile(log);
        std::size_t at = text.find(marker, offset);
        if (at == std::string::npos) return false;
        port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + marker.size()));
        return true;
      },
      std::chrono::seconds(20));
  return port;
}

bool answers(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(2));
  auto response = client.Get("/");
  // Any HTTP response counts, whatever its status. A refused or timed-out connection gives false.
  return static_cast<bool>(response);
}

void killFromOutside(int processId) {
#ifdef _WIN32
  platform::ProcessSpec invocation{.program = "taskkill", .arguments = {"/F", "/PID", std::to_string(processId)}};
#else
  platform::ProcessSpec invocation{.program = "kill", .arguments = {"-KILL", std::to_string(processId)}};
#endif
  // The ASSERTs end this void function early on failure. A kill command that runs but exits with a
  // non-zero code also fails the test.
  auto killed = platform::runProcess(invocation, std::chrono::seconds(20));
  ASSERT_TRUE(killed.has_value()) << killed.error().text();
  ASSERT_EQ(killed->exitCode, 0) << killed->output;
}

}  // namespace tarnwick::core::testing
