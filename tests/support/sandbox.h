#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarnwick::testing {

// Gives each test its own empty home folder: the home variables point into a fresh
// temporary folder for the test's duration, so nothing touches the real home.
class SandboxedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& home() const { return home_; }
  // The data folder the program would use inside the sandboxed home.
  std::filesystem::path dataDir() const { return home_ / ".tarnwick"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string savedHome_;
  bool hadHome_ = false;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Polls `predicate` until it holds or the deadline passes; returns its last result.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace tarnwick::testing
