#include "support/sandbox.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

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

// One pass over `path`, deepest entries first; whatever cannot go yet stays.
void removeOnce(const std::filesystem::path& path) {
  std::error_code code;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, code))) {
    // The entries are listed before any is removed: under Wine a file that another process
    // still holds stays listed after its removal, and a listing that removes as it goes
    // meets it again and again.
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(path, code), end; !code && it != end; it.increment(code)) {
      entries.push_back(it->path());
    }
    for (const auto& entry : entries) removeOnce(entry);
  }
  std::filesystem::remove(path, code);
}

// Removes the tree at `root`, trying again while a file in it is still held open (under
// Wine, the console host of an engine that has ended can keep the engine's log open for
// minutes). False when something is still there at the deadline.
bool removeTree(const std::filesystem::path& root, std::chrono::milliseconds deadline) {
  return waitFor(
      [&] {
        removeOnce(root);
        std::error_code code;
        return !std::filesystem::exists(std::filesystem::symlink_status(root, code));
      },
      deadline);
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
  if (!removeTree(root_, std::chrono::seconds(10))) {
    std::printf("note: %s is still held open by another process and stays behind\n", base::pathToUtf8(root_).c_str());
  }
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
