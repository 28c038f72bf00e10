/*
 * Hands a self-update over to a helper that outlives this process. On Windows, the three paths are
 * checked by checkBatchPath, built into script text by updateScript, converted to the batch code
 * page, written beside the target and started. On Linux, a detached /bin/sh receives the process
 * id and the target as positional arguments to kRestartShellScript. Both functions return once the
 * helper has started, and the replacement itself happens only after this process exits.
 */
#include "update/handover.h"

#include "base/files.h"
#include "base/format.h"
#include "platform/detached_process.h"
#include "platform/file_system.h"

namespace tarnwick::update {

base::Status checkBatchPath(std::string_view path) {
  for (char c : path) {
    // The cast makes the bytes of multi-byte UTF-8 sequences (0x80 and above) count as unsigned,
    // so only real control characters below 0x20 are refused and non-ASCII letters pass.
    if (c == '%' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
      return base::fail(base::format("path %q holds characters the update script cannot quote", path));
    }
  }
  return {};
}

std::string updateScript(std::string_view target, std::string_view newExecutable, std::uint32_t processId,
                         std::string_view tempFolder) {
  std::string pid = std::to_string(processId);
  std::string lines[] = {
      "@echo off",
      "setlocal EnableExtensions DisableDelayedExpansion",
      "set \"TARGET=" + std::string(target) + "\"",
      "set \"NEW=" + std::string(newExecutable) + "\"",
      "set \"PID=" + pid + "\"",
      "set \"TMPDIR=" + std::string(tempFolder) + "\"",
      ":wait",
      "tasklist /FI \"PID eq %PID%\" /NH 2>NUL | find \" %PID% \" >NUL",
      "if errorlevel 1 goto replace",
      // timeout refuses to run without a console input; ping waits instead.
      "timeout /t 1 /nobreak >NUL 2>&1 || ping -n 2 127.0.0.1 >NUL",
      "goto wait",
      ":replace",
      "copy /Y \"%NEW%\" \"%TARGET%\" >NUL",
      "if errorlevel 1 (",
      "  ping -n 2 127.0.0.1 >NUL",
      "  copy /Y \"%NEW%\" \"%TARGET%\" >NUL",
      ")",
      "start \"\" \"%TARGET%\"",
      "rmdir /S /Q \"%TMPDIR%\"",
      "del \"%~f0\"",
  };
  std::string script;
  for (const std::string& line : lines) script += line + "\r\n";
  return script;
}

base::Status handOverToBatchScript(const std::filesystem::path& target, const std::filesystem::path& newExecutable,
                                   const std::filesystem::path& tempFolder) {
  std::string targetText = base::pathToUtf8(target);
  std::string newText = base::pathToUtf8(newExecutable);
  std::string tempText = base::pathToUtf8(tempFolder);
  // All three paths are checked before anything is written, so a refused path leaves no script
  // behind.
  for (const std::string* path : {&targetText, &newText, &tempText}) {
    if (auto safe = checkBatchPath(*path); !safe) return safe;
  }
  auto encoded =
      platform::toBatchFileEncoding(updateScript(targetText, newText, platform::currentProcessId(), tempText));
  if (!encoded) return base::fail(base::errorf("update script: %w", encoded.error()));
  // The script goes into the target's folder, which is also its working directory; writing fails
  // there when the folder is not writable.
  auto folder = target.parent_path();
  auto script = folder / std::string(kUpdateScriptName);
  if (auto written = platform::writeFile(script, *encoded, base::kFileMode); !written) return written;
  if (auto started = platform::startBatchFile(script, folder); !started) {
    // A script that could not be started is deleted again so that no stale copy remains; errors
    // from the removal are ignored.
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
    return base::fail(base::errorf("start updater: %w", started.error()));
  }
  return {};
}

base::Status handOverToShell(const std::filesystem::path& target) {
  platform::ProcessSpec invocation;
  invocation.program = "/bin/sh";
  // "tarnwick-update" fills $0, so the process id becomes $1 and the target becomes $2 inside the
  // script.
  invocation.arguments = {"-c", std::string(kRestartShellScript), "tarnwick-update",
                          std::to_string(platform::currentProcessId()), base::pathToUtf8(target)};
  invocation.workingDirectory = target.parent_path();
  if (auto started = platform::startDetached(invocation); !started) {
    return base::fail(base::errorf("start updater: %w", started.error()));
  }
  return {};
}

}  // namespace tarnwick::update
