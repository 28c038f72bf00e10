#include "platform/clipboard.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarnwick::platform {
namespace {

// Clipboard tools keep a helper process alive only when writing; reading ends at once, so
// a few seconds are plenty even on a loaded desktop.
constexpr std::chrono::seconds kReadTimeLimit{5};

struct ClipboardTool {
  const char* program;
  std::vector<std::string> arguments;
};

std::vector<ClipboardTool> candidateTools() {
  std::vector<ClipboardTool> tools;
  if (auto wayland = environmentVariable("WAYLAND_DISPLAY"); wayland && !wayland->empty()) {
    tools.push_back({"wl-paste", {"--no-newline"}});
  }
  tools.push_back({"xclip", {"-selection", "clipboard", "-o"}});
  tools.push_back({"xsel", {"--clipboard", "--output"}});
  return tools;
}

}  // namespace

base::Result<std::string> readClipboardText() {
  for (const ClipboardTool& tool : candidateTools()) {
    auto program = findOnSearchPath(tool.program);
    if (!program) continue;
    // The clipboard's text is standard output alone: a tool's warnings on standard error
    // must never become imported text.
    auto result =
        runProcess({.program = *program, .arguments = tool.arguments, .separateErrorOutput = true}, kReadTimeLimit);
    if (!result) return base::fail(base::errorf("read clipboard with %s: %w", tool.program, result.error()));
    if (result->exitCode != 0) {
      return base::fail(base::format("read clipboard with %s: exit status %d: %s", tool.program, result->exitCode,
                                     base::trimSpace(result->errorOutput)));
    }
    return std::move(result->output);
  }
  return base::fail("read clipboard: no clipboard tool found (install wl-clipboard, xclip or xsel)");
}

}  // namespace tarnwick::platform
