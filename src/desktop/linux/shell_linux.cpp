/*
 * Implements LinuxShell, which shows boxes, asks questions, picks files, opens addresses and
 * files, and grants the engine network rights by running outside programs from argument vectors.
 * Boxes, questions and the fallback file picker run zenity or kdialog, looked up anew on each
 * call. When there is no tool or no display, alerts and questions go to the notify callback.
 * Opening goes through xdg-open, with the session services as a second path. Elevation reads the
 * engine's security.capability attribute; to grant it, the code runs setcap under pkexec and then
 * checks the attribute again.
 */
#include "desktop/linux/shell_linux.h"

#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "desktop/dialog_commands.h"
#include "desktop/web_address.h"
#include "platform/detached_process.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarnwick::desktop {
namespace {

// The user answers a box or authenticates in their own time.
constexpr auto kGrantTimeLimit = std::chrono::minutes(10);

// The chosen tool and the path it was found at, kept together so that the argument builders and
// the run agree on one program.
struct DialogTool {
  dialogs::Tool tool;
  std::filesystem::path program;
};

std::optional<DialogTool> findDialogTool() {
  // Without a display the tools fail in ways that look like a closed box.
  bool display = !platform::environmentVariable("DISPLAY").value_or("").empty() ||
                 !platform::environmentVariable("WAYLAND_DISPLAY").value_or("").empty();
  if (!display) return std::nullopt;
  auto zenity = platform::findOnSearchPath("zenity");
  auto kdialog = platform::findOnSearchPath("kdialog");
  auto desktop = platform::environmentVariable("XDG_CURRENT_DESKTOP").value_or("");
  // chooseTool is told which tools are installed, and the path of whichever one it picks is then
  // taken.
  auto tool = dialogs::chooseTool(desktop, zenity.has_value(), kdialog.has_value());
  if (!tool) return std::nullopt;
  return DialogTool{*tool, *tool == dialogs::Tool::Zenity ? *zenity : *kdialog};
}

// Runs a dialog until the user closes it.
base::Result<platform::ProcessOutput> runDialog(const DialogTool& dialog, std::vector<std::string> arguments) {
  // Error output is asked to be kept apart, since PickJSONFile reads `output` as the chosen path.
  return platform::runProcess(
      {.program = dialog.program, .arguments = std::move(arguments), .separateErrorOutput = true});
}

// A program named here, else in the system folders that an ordinary user's search path
// leaves out.
std::optional<std::filesystem::path> findSystemProgram(const std::string& name) {
  if (auto found = platform::findOnSearchPath(name)) return found;
  // Each folder is checked for an executable file. The search path is tried first, so a copy found
  // there is preferred.
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

base::Status openWithDesktop(const std::string& target) {
  auto opener = platform::findOnSearchPath("xdg-open");
  if (!opener) return base::fail("xdg-open is not installed");
  // startDetached is used instead of runProcess, so no exit status of xdg-open is awaited or
  // checked here.
  return platform::startDetached({.program = *opener, .arguments = {target}});
}

}  // namespace

base::Result<std::optional<capabilities::FileCapabilities>> readFileCapabilities(const std::filesystem::path& file) {
  char buffer[64];
  ssize_t size = ::getxattr(file.c_str(), "security.capability", buffer, sizeof buffer);
  if (size < 0) {
    // An absent attribute (ENODATA) or a file system without extended attributes (ENOTSUP) means
    // no capabilities and gives an empty optional. Any other errno is an error.
    if (errno == ENODATA || errno == ENOTSUP) return std::optional<capabilities::FileCapabilities>();
    return base::fail(base::Error::system("read capabilities of " + base::pathToUtf8(file),
                                          std::error_code(errno, std::generic_category())));
  }
  auto parsed = capabilities::parseAttribute(std::string_view(buffer, static_cast<std::size_t>(size)));
  // Bytes that parseAttribute does not recognise are an error, not an empty answer.
  if (!parsed) return base::fail("read capabilities of " + base::pathToUtf8(file) + ": an unknown record");
  return std::optional<capabilities::FileCapabilities>(*parsed);
}

bool holdsTunRights(const std::filesystem::path& executable) {
  auto found = readFileCapabilities(executable);
  // False when the attribute cannot be read, is absent, or lacks what grantsTun requires.
  return found && *found && capabilities::grantsTun(**found);
}

LinuxShell::LinuxShell(Options options) : options_(std::move(options)) {}

void LinuxShell::AlertInfo(std::string_view title, std::string_view text) {
  if (auto dialog = findDialogTool()) {
    auto shown = runDialog(*dialog, dialogs::infoArguments(dialog->tool, title, text));
    // A tool that ran but reports NotShown counts as a failure, so it is logged and the text goes
    // to the notification.
    if (shown && dialogs::answerOf(shown->exitCode) != dialogs::Answer::NotShown) return;
    base::log::printf("alert: %s could not show a box", dialogs::programName(dialog->tool));
  }
  // Also reached when there is no tool or no display. With no notify callback, the message is
  // dropped.
  if (options_.notify) options_.notify(title, text);
}

bool LinuxShell::ConfirmYesNo(std::string_view title, std::string_view text) {
  if (auto dialog = findDialogTool()) {
    auto shown = runDialog(*dialog, dialogs::questionArguments(dialog->tool, title, text));
    if (shown) {
      auto answer = dialogs::answerOf(shown->exitCode);
      if (answer != dialogs::Answer::NotShown) return answer == dialogs::Answer::Yes;
    }
    base::log::printf("question: %s could not show a box", dialogs::programName(dialog->tool));
  }
  // A question nobody can answer is a no; the user still learns what was asked.
  if (options_.notify) options_.notify(title, text);
  return false;
}

bool LinuxShell::IsElevated() {
  // Root needs no file capabilities. Otherwise the engine path is resolved afresh, and an error
  // while resolving it means not elevated.
  if (::geteuid() == 0) return true;
  if (!options_.enginePath) return false;
  auto engine = options_.enginePath();
  return engine && holdsTunRights(*engine);
}

base::Status LinuxShell::RelaunchElevated() {
  if (!options_.enginePath) return base::fail("grant network rights: no engine to grant them to");
  auto engine = options_.enginePath();
  if (!engine) return base::failWrap("grant network rights", engine.error());
  std::error_code code;
  // Symlinks are resolved so the capabilities are set on the real file, and later checked on it.
  auto target = std::filesystem::canonical(*engine, code);
  if (code) return base::fail(base::Error::system("grant network rights: " + base::pathToUtf8(*engine), code));
  struct statvfs mount {};
  // A failing statvfs skips this check rather than stopping the grant.
  if (::statvfs(target.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0) {
    return base::fail("grant network rights: " + base::pathToUtf8(target) +
                      " is on a file system mounted nosuid, where file capabilities have no effect");
  }
  // pkexec and setcap are searched in the sbin and bin folders too, through findSystemProgram, in
  // case the search path leaves those folders out.
  auto pkexec = findSystemProgram("pkexec");
  if (!pkexec) return base::fail("grant network rights: pkexec is not installed (package pkexec or policykit-1)");
  auto setcap = findSystemProgram("setcap");
  if (!setcap) return base::fail("grant network rights: setcap is not installed (package libcap2-bin)");

  // grantCommand returns an argument vector whose first element is the program to run.
  auto command = capabilities::grantCommand(*pkexec, *setcap, target);
  auto run = platform::runProcess(
      {.program = command.front(), .arguments = std::vector<std::string>(command.begin() + 1, command.end())},
      kGrantTimeLimit);
  if (!run) return base::failWrap("grant network rights", run.error());
  // pkexec's own statuses for a dismissed or failed authentication.
  if (run->exitCode == 126) return base::fail("grant network rights: the authentication was dismissed");
  if (run->exitCode == 127) return base::fail("grant network rights: not authorised");
  if (run->exitCode != 0) {
    // Only the first 400 characters of the output go into the message.
    return base::fail(base::format("grant network rights: setcap exited with %d: %s", run->exitCode,
                                   std::string(run->output.substr(0, 400))));
  }
  // A zero status is not taken as proof: the attribute is read again, from the canonical path.
  if (!holdsTunRights(target)) {
    return base::fail("grant network rights: " + base::pathToUtf8(target) + " does not hold them afterwards");
  }
  return {};
}

base::Result<std::filesystem::path> LinuxShell::PickJSONFile(std::string_view title) {
  std::string shownTitle = title.empty() ? "Select config" : std::string(title);
  // Holds the portal's error, if the portal was asked, so a missing dialog tool can report both
  // causes.
  base::Error portalError("no file chooser portal asked");
  if (options_.usePortal && options_.session) {
    auto picked = options_.session->pickJsonFile(shownTitle);
    // A portal cancel returns an empty path and ends here. Only a portal error falls through to
    // the dialog tool.
    if (picked) return picked;
    portalError = picked.error();
  }
  auto dialog = findDialogTool();
  if (!dialog) return base::fail(base::Error::wrap("no file picker (zenity or kdialog) is installed", portalError));
  auto home = platform::homeDirectory();
  // The dialog starts in the home folder, or at the root when there is no home folder.
  std::string folder = home ? base::pathToUtf8(*home) : "/";
  auto shown = runDialog(*dialog, dialogs::openFileArguments(dialog->tool, shownTitle, folder));
  if (!shown) return base::failWrap("file picker", shown.error());
  auto answer = dialogs::answerOf(shown->exitCode);
  // Cancel is a success with an empty path, the same as a cancel in the portal.
  if (answer == dialogs::Answer::No) return std::filesystem::path();  // cancelled
  if (answer == dialogs::Answer::NotShown) {
    return base::fail(
        base::format("file picker: %s exited with %d", dialogs::programName(dialog->tool), shown->exitCode));
  }
  // One path on one line; only the line end is not part of it.
  std::string chosen = std::move(shown->output);
  // Only one trailing newline is removed; other whitespace is kept as part of the name.
  if (chosen.ends_with('\n')) chosen.pop_back();
  return base::pathFromUtf8(chosen);
}

base::Status LinuxShell::OpenURL(std::string_view url) {
  // Anything but an http or https address is refused before any program runs.
  if (!isWebAddress(url)) return base::fail("open url: only http and https addresses are opened");
  std::string address(url);
  auto opened = openWithDesktop(address);
  if (opened) return {};
  if (options_.session) {
    // The portal is tried only after xdg-open fails. If the portal also fails, the xdg-open error
    // is reported and the portal's error is dropped.
    if (auto viaPortal = options_.session->openUri(address)) return {};
  }
  return base::failWrap("open url", opened.error());
}

base::Status LinuxShell::OpenPath(const std::filesystem::path& path) {
  std::error_code code;
  auto absolute = std::filesystem::absolute(path, code);
  // If the absolute path cannot be formed, the path is used as given.
  if (code) absolute = path;
  if (auto opened = openWithDesktop(base::pathToUtf8(absolute)); !opened)
    return base::failWrap("open path", opened.error());
  return {};
}

base::Status LinuxShell::OpenInNotepad(const std::filesystem::path& path) {
  std::error_code code;
  auto absolute = std::filesystem::absolute(path, code);
  if (code) absolute = path;
  if (options_.session) {
    auto opened = options_.session->openInTextEditor(absolute);
    // Only a launched editor ends here. When there is no default editor (false) or the launch
    // fails, which is logged, the file goes to xdg-open, which picks an application by file type.
    if (opened && *opened) return {};
    if (!opened) base::log::printf("open in editor: %s", opened.error().text());
  }
  return OpenPath(absolute);
}

}  // namespace tarnwick::desktop
