#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "base/json.h"
#include "support/child_process.h"

namespace tarnwick::testing {

// Headless Chromium driven through chromedriver's WebDriver HTTP interface. chromedriver
// runs as a child process in a process group of its own, so that the browser goes with it.
class Browser {
 public:
  // Nothing when chromium or chromedriver is not installed; the reason goes to `why`.
  static std::unique_ptr<Browser> launch(std::string& why);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool open(const std::string& url);
  // Runs `body` as a function in the page and gives back its return value (null on failure,
  // with the driver's answer in lastError()).
  base::Json run(const std::string& body, const base::Json& args = base::Json::array());
  // A real mouse click on the first element matching `cssSelector`.
  bool click(const std::string& cssSelector);
  // The text of an open alert dialog, if one is open.
  std::optional<std::string> alertText();

  const std::string& lastError() const { return lastError_; }
  // What chromedriver printed, for failure messages.
  std::string driverLog() const;

 private:
  Browser() = default;
  std::optional<base::Json> call(const std::string& method, const std::string& path,
                                 const base::Json& body = base::Json::object());

  std::unique_ptr<ChildProcess> driver_;
  int driverPort_ = 0;
  std::filesystem::path workFolder_;
  std::string session_;
  std::unique_ptr<httplib::Client> http_;
  std::string lastError_;
};

}  // namespace tarnwick::testing
