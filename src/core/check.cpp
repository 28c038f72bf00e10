/*
 * Runs the engine's configuration check and turns a failed run into a short error message.
 * runCheck runs the check under a time limit and records the exit code, the output and the run's
 * own error. CheckConfig keeps the first line of the output. For shoes, CheckConfigForEngine keeps
 * every meaningful line, and it may rewrite one group key in the file and rerun the check once.
 * Both strip ANSI escapes and cut the text to kCheckMessageLimit bytes through shorten.
 */
#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/manager.h"
#include "core/manager_internal.h"
#include "engines/engines.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace tarnwick::core {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// At most kCheckMessageLimit bytes followed by "…". The cut moves back to the start of a
// character, so the message stays valid UTF-8.
std::string shorten(std::string text) {
  if (text.size() <= kCheckMessageLimit) return text;
  std::size_t cut = kCheckMessageLimit;
  // In valid UTF-8, continuation bytes look like 10xxxxxx. Stepping back over them lands on a lead
  // byte: for a 3-byte character starting at byte 399, cut moves from 400 back to 399, giving 399
  // bytes plus "…". Invalid text is cut at the limit as it stands.
  if (base::utf8::isValid(text)) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  text.resize(cut);
  return text + "…";
}

struct CheckRun {
  std::optional<int> exitCode;  // none: the run itself failed
  std::string output;
  std::string errorText;  // the run's own error: "exit status N" or why it did not run
};

CheckRun runCheck(const std::filesystem::path& executable, std::vector<std::string> arguments,
                  const std::filesystem::path& workDirectory, std::chrono::milliseconds timeLimit) {
  // Like the version runs, the check uses the default process creation.
  platform::ProcessSpec invocation{
      .program = executable, .arguments = std::move(arguments), .workingDirectory = workDirectory, .hideWindow = false};
  CheckRun run;
  auto result = platform::runProcess(invocation, timeLimit);
  if (!result) {
    run.errorText = result.error().text();
    return run;
  }
  run.exitCode = result->exitCode;
  run.output = std::move(result->output);
  if (result->exitCode != 0) run.errorText = base::format("exit status %d", result->exitCode);
  return run;
}

// exitCode is empty when the process could not be run, and an empty optional never equals 0, so
// such a run counts as failed.
bool succeeded(const CheckRun& run) { return run.exitCode == 0; }

// Replaces the first `from` in the file by `to`; true when the file changed and was saved.
bool repairGroupKey(const std::filesystem::path& config, std::string_view from, std::string_view to) {
  auto content = base::readFile(config);
  if (!content) return false;
  // Only the first occurrence is replaced.
  std::size_t at = content->find(from);
  if (at == std::string::npos) return false;
  std::string repaired = *content;
  repaired.replace(at, from.size(), to);
  if (repaired == *content) return false;
  return platform::writeFile(config, repaired, base::kFileMode).has_value();
}

}  // namespace

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape runs from ESC '[' to the first ASCII letter, which ends it; "\x1b[31mred" gives
    // "red".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !isAsciiLetter(text[end])) ++end;
      if (end >= text.size()) break;  // no letter: the rest is dropped
      i = end;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

base::Status CheckConfig(const std::filesystem::path& executable, const std::filesystem::path& config,
                         const std::filesystem::path& workDirectory, std::chrono::milliseconds timeLimit) {
  CheckRun run = runCheck(executable, engines::checkArguments(engines::Engine::SingBox, config, workDirectory),
                          workDirectory, timeLimit);
  if (succeeded(run)) return {};
  // Output wins over the run's own error. errorText, such as "exit status 1", is used only when
  // the engine printed nothing.
  std::string message(base::trimSpace(run.output));
  if (message.empty()) message = run.errorText;
  message = stripANSI(message);
  message = std::string(base::trimSpace(message.substr(0, message.find_first_of("\r\n"))));
  return base::fail(shorten(std::move(message)));
}

base::Status CheckConfigForEngine(engines::Engine engine, const std::filesystem::path& executable,
                                  const std::filesystem::path& config, const std::filesystem::path& workDirectory,
                                  std::chrono::milliseconds timeLimit) {
  // Every engine but shoes goes through CheckConfig, which builds its arguments for SingBox.
  if (engine != engines::Engine::Shoes) return CheckConfig(executable, config, workDirectory, timeLimit);

  auto arguments = engines::checkArguments(engines::Engine::Shoes, config, workDirectory);
  // Unlike CheckConfig, the shoes check runs with an empty working directory.
  CheckRun run = runCheck(executable, arguments, {}, timeLimit);
  if (succeeded(run)) return {};
  std::string out(base::trimSpace(run.output));

  const bool rejectsStrategy = out.find(engines::kShoesUnknownStrategy) != std::string::npos;
  const bool rejectsType = out.find(engines::kShoesUnknownType) != std::string::npos;
  if (rejectsStrategy || rejectsType) {
    // Each complaint swaps in the other spelling of the selector group key. When strategy is
    // rejected, "strategy: selector" becomes "type: selector", and only a file that actually
    // changed is checked again.
    bool repaired = rejectsStrategy ? repairGroupKey(config, "strategy: selector", "type: selector")
                                    : repairGroupKey(config, "type: selector", "strategy: selector");
    if (repaired) {
      run = runCheck(executable, arguments, {}, timeLimit);
      if (succeeded(run)) return {};
      out = std::string(base::trimSpace(run.output));
    }
  }

  std::string stripped = stripANSI(out.empty() ? run.errorText : out);
  std::string message;
  for (std::string_view line : base::split(stripped, '\n')) {
    line = base::trimSpace(line);
    // Blank lines and the engine's dry-run line are dropped; the remaining lines are joined by
    // newlines.
    if (line.empty() || line == engines::kShoesDryRunLine) continue;
    if (!message.empty()) message += '\n';
    message += line;
  }
  // When every line was dropped, the whole stripped text is used instead.
  if (message.empty()) message = stripped;
  return base::fail(shorten(std::move(message)));
}

}  // namespace tarnwick::core
