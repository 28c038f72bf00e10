/*
 * Keeps the log-on entry as a desktop entry file in the user's autostart folder, converting
 * between the store's quoted command line and the file's Exec key. open settles the folder, fixed
 * or taken from the environment each time, and hands out a session bound to it. read and write
 * convert through desktop_entry, so a written path reads back in the same double quotes; only the
 * first Exec argument is reported.
 */
#include "autostart/linux/xdg_autostart_store.h"

#include <system_error>

#include "autostart/desktop_entry.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tarnwick::autostart {
namespace {

// The entry name "Tarnwick" maps to tarnwick.desktop, so names differing only in case share one
// file.
std::string fileNameOf(std::string_view name) { return base::toLowerAscii(name) + ".desktop"; }

base::Error missing(std::string_view name) {
  return base::Error::system(base::format("read %s", name), std::make_error_code(std::errc::no_such_file_or_directory));
}

// The command lines of the store are quoted paths; a desktop entry wants the bare path.
std::string_view unquote(std::string_view commandLine) {
  if (commandLine.size() >= 2 && commandLine.front() == '"' && commandLine.back() == '"') {
    return commandLine.substr(1, commandLine.size() - 2);
  }
  return commandLine;
}

}  // namespace

base::Result<std::filesystem::path> xdgAutostartFolder() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (auto configHome = platform::environmentVariable("XDG_CONFIG_HOME"); configHome && !configHome->empty()) {
    auto folder = base::pathFromUtf8(*configHome);
    // A relative value falls through to the home folder.
    if (folder.is_absolute()) return folder / "autostart";
  }
  auto home = platform::homeDirectory();
  if (!home) return base::failWrap("autostart folder", home.error());
  return *home / ".config" / "autostart";
}

class XdgAutostartStore::FolderSession : public Store::Session {
 public:
  explicit FolderSession(std::filesystem::path folder) : folder_(std::move(folder)) {}

  base::Result<std::string> read(std::string_view name) override {
    auto text = base::readFile(folder_ / fileNameOf(name));
    if (!text) return base::fail(missing(name));
    auto hidden = desktop_entry::value(*text, "Hidden");
    // An entry the user switched off reads as missing, with the same error as an absent file.
    if (hidden && base::trimSpace(*hidden) == "true") return base::fail(missing(name));
    auto exec = desktop_entry::value(*text, "Exec");
    auto arguments = exec ? desktop_entry::parseExec(*exec) : std::nullopt;
    if (!arguments || arguments->empty()) return base::fail(base::format("read %s: no program in its Exec key", name));
    // Re-quoted so the result has the form Autostart writes.
    return "\"" + arguments->front() + "\"";
  }

  base::Status write(std::string_view name, std::string_view commandLine) override {
    if (auto made = platform::createDirectories(folder_, base::kFolderMode); !made) return made;
    // The whole file is replaced, so keys a desktop added to an existing entry are lost on
    // rewrite.
    return platform::replaceFile(folder_ / fileNameOf(name), desktop_entry::autostartEntry(name, unquote(commandLine)),
                                 base::kFileMode);
  }

  base::Status remove(std::string_view name) override {
    auto path = folder_ / fileNameOf(name);
    std::error_code code;
    if (!std::filesystem::remove(path, code)) {
      // std::filesystem::remove returns false without an error when the file is absent; that case
      // gets the no_such_file_or_directory code the memory store also uses.
      if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
      return base::fail(base::Error::system("delete " + base::pathToUtf8(path), code));
    }
    return {};
  }

 private:
  std::filesystem::path folder_;
};

XdgAutostartStore::XdgAutostartStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

base::Result<std::unique_ptr<Store::Session>> XdgAutostartStore::open() {
  auto folder = folder_;
  if (folder.empty()) {
    auto found = xdgAutostartFolder();
    if (!found) return std::unexpected(found.error());
    folder = *found;
  }
  return std::make_unique<FolderSession>(std::move(folder));
}

std::shared_ptr<Store> makeLinuxStore() { return std::make_shared<XdgAutostartStore>(); }

}  // namespace tarnwick::autostart
