/*
 * Starts programs that keep running apart from this process. startDetached builds a quoted command
 * line from a ProcessSpec, and startBatchFile runs a script through the system's cmd.exe. Both go
 * through launch, which creates a hidden process in a new process group, first trying to break
 * away from any job, and closes the returned handles at once. toBatchFileEncoding converts UTF-8
 * to the OEM code page and refuses text that page cannot hold exactly.
 */
#include "platform/detached_process.h"

#include <windows.h>

#include "base/files.h"
#include "base/format.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoteArgument(const std::wstring& argument) {
  // An empty argument is still quoted, as "", so it is not lost.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  // The loop ends only through the break at the end of the text.
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote, so a\"b becomes
      // "a\\\"b".
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

base::Status launch(const std::wstring& application, std::wstring commandLine, const std::filesystem::path& folder,
                    const std::string& shownName) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  const wchar_t* workingDirectory = folder.empty() ? nullptr : folder.c_str();
  // With no application name, CreateProcessW takes the program from the first command-line token
  // and searches for it.
  const wchar_t* applicationName = application.empty() ? nullptr : application.c_str();
  DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Outside any job this process belongs to, so that closing the job does not end it;
  // a job that forbids leaving it is accepted as it is.
  BOOL started = CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, workingDirectory, &startup, &process);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(applicationName, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             workingDirectory, &startup, &process);
  }
  if (!started) return base::fail(win32::systemError("start " + shownName));
  // Both handles are closed at once; nothing keeps track of the started process.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace

base::Status startDetached(const ProcessSpec& invocation) {
  std::wstring program = invocation.program.wstring();
  if (program.empty()) return base::fail("start: no program given");
  // The program itself is quoted as the first token, which the child reads as its argv[0].
  std::wstring commandLine = quoteArgument(program);
  for (const std::string& argument : invocation.arguments) {
    // A NUL cannot be carried in a command line, so such an argument is refused.
    if (argument.find('\0') != std::string::npos) {
      return base::fail(base::format("start %s: argument holds a NUL byte", base::pathToUtf8(invocation.program)));
    }
    commandLine += L' ';
    commandLine += quoteArgument(win32::wide(argument));
  }
  // The application name is given only for a path with a folder part; a bare name is left to the
  // system's search.
  std::wstring application = invocation.program.has_parent_path() ? program : std::wstring();
  return launch(application, std::move(commandLine), invocation.workingDirectory, base::pathToUtf8(invocation.program));
}

base::Status startBatchFile(const std::filesystem::path& script, const std::filesystem::path& workingDirectory) {
  std::wstring path = script.wstring();
  for (wchar_t c : path) {
    // "%" could expand as a variable and a quote could end the quoting, so the path is refused
    // before cmd.exe sees it.
    if (c == L'%' || c == L'"' || c < 0x20) {
      return base::fail(
          base::format("run %s: the path holds characters cmd.exe would read as syntax", base::pathToUtf8(script)));
    }
  }
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // GetSystemDirectoryW returns the size it needs when the buffer is too small, so a length of
  // MAX_PATH or more is a failure.
  if (length == 0 || length >= MAX_PATH) return base::fail(win32::systemError("find cmd.exe"));
  std::wstring interpreter = std::wstring(system, length) + L"\\cmd.exe";
  // With /S cmd removes exactly the outer pair of quotes, leaving the path quoted once.
  std::wstring commandLine = L"cmd.exe /D /V:OFF /S /C \"\"" + path + L"\"\"";
  return launch(interpreter, std::move(commandLine), workingDirectory, "cmd.exe");
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

base::Result<std::string> toBatchFileEncoding(std::string_view utf8) {
  std::wstring text = win32::wide(utf8);
  UINT codePage = GetOEMCP();
  // Under a UTF-8 OEM code page the text already has the right form, and empty text needs no
  // conversion.
  if (codePage == CP_UTF8 || text.empty()) return std::string(utf8);
  BOOL usedDefault = FALSE;
  // The first call only measures the size. WC_NO_BEST_FIT_CHARS together with usedDefault catches
  // characters that would otherwise be swapped for lookalikes or the default character.
  int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, &usedDefault);
  if (size <= 0 || usedDefault) {
    return base::fail(base::format("text has characters that code page %d cannot hold", static_cast<int>(codePage)));
  }
  std::string encoded(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), encoded.data(), size,
                      nullptr, &usedDefault);
  // The conversion itself reports usedDefault again, so it is checked once more.
  if (usedDefault) {
    return base::fail(base::format("text has characters that code page %d cannot hold", static_cast<int>(codePage)));
  }
  return encoded;
}

}  // namespace tarnwick::platform
