#include "support/sandbox.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "base/files.h"
#include "platform/environment.h"

namespace tarnwick::testing {
namespace {

// The variable the program reads to find the user's home folder on this system.
#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

std::filesystem::path uniqueTempFolder() {
  static std::atomic<int> counter{0};
  std::random_device device;
  auto name = "tarnwick-test-" + std::to_string(device()) + "-" + std::to_string(counter++);
  return std::filesystem::temp_directory_path() / name;
}

}  // namespace

void SandboxedTest::SetUp() {
  root_ = uniqueTempFolder();
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  auto saved = platform::environmentVariable(kHomeVariable);
  hadHome_ = saved.has_value();
  savedHome_ = saved.value_or("");
  platform::setEnvironmentVariable(kHomeVariable, base::pathToUtf8(home_));
}

void SandboxedTest::TearDown() {
  if (hadHome_) {
    platform::setEnvironmentVariable(kHomeVariable, savedHome_);
  } else {
    platform::unsetEnvironmentVariable(kHomeVariable);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= end) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tarnwick::testing
