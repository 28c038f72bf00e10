/*
 * Turns the log-on entry on and off through a Store, opening a fresh session for every call; a
 * null store makes Enabled false and changes fail with not_supported. Enabling writes the quoted
 * absolute path of the running executable under kEntryName; disabling removes that entry and
 * counts a failed removal as success.
 */
#include "autostart/autostart.h"

#include <string>
#include <system_error>

#include "base/files.h"
#include "base/format.h"
#include "platform/process.h"

namespace tarnwick::autostart {

namespace {

base::Error noStore() {
  return base::Error("no log-on start list on this system", std::make_error_code(std::errc::not_supported));
}

// The command line of a program without arguments: its path in double quotes, so that a
// path with spaces is read whole.
std::string commandLineOf(std::string_view path) {
  std::string commandLine;
  commandLine.reserve(path.size() + 2);
  commandLine.push_back('"');
  commandLine.append(path);
  commandLine.push_back('"');
  return commandLine;
}

}  // namespace

Autostart::Autostart(std::shared_ptr<Store> store, ExecutablePath executablePath)
    : store_(std::move(store)), executablePath_(std::move(executablePath)) {
  // An empty callback falls back to the platform's own executable lookup, so executablePath_ is
  // always callable.
  if (!executablePath_) executablePath_ = platform::currentExecutablePath;
}

bool Autostart::Enabled() {
  if (!store_) return false;
  auto session = store_->open();
  // A failed open, a missing entry or one that does not hold text all read as disabled.
  return session && (*session)->read(kEntryName).has_value();
}

base::Status Autostart::Enable() {
  if (!store_) return base::fail(noStore());
  auto executable = executablePath_();
  if (!executable) return base::fail(executable.error());
  std::error_code code;
  auto absolute = std::filesystem::absolute(*executable, code);
  if (code) return base::fail(base::Error::system("absolute " + base::pathToUtf8(*executable), code));
  auto session = store_->open();
  if (!session) return base::fail(session.error());
  return (*session)->write(kEntryName, commandLineOf(base::pathToUtf8(absolute)));
}

base::Status Autostart::Disable() {
  if (!store_) return base::fail(noStore());
  auto session = store_->open();
  if (!session) return base::fail(session.error());
  // Nothing to remove is as good as removed.
  (void)(*session)->remove(kEntryName);
  return {};
}

base::Status Autostart::Set(bool on) {
  if (on) return Enable();
  // Set(true) passes Enable's error through unchanged, while a Disable error is wrapped with
  // "disable autostart".
  if (auto disabled = Disable(); !disabled) return base::fail(base::errorf("disable autostart: %w", disabled.error()));
  return {};
}

}  // namespace tarnwick::autostart
