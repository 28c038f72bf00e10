/*
 * Runs a program to completion with standard input from NUL and its output captured through
 * anonymous pipes, with an optional time limit. It also finds the running executable and resolves
 * bare command names along PATH. The runner polls: it drains every open pipe without blocking,
 * then waits on the process for a short slice. Once the process has ended it reads the pipes a
 * last time and stops. Output past the caller's byte cap is read and thrown away, so the child
 * never stalls on a full pipe.
 */
#include "platform/process.h"

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "platform/win32/guards.h"
#include "platform/win32/spawn_support.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a read that finds no output waits for the program to end before looking again.
constexpr DWORD kPollMilliseconds = 10;

using Handle = win32::HandleGuard;

// Appends only what fits under cap. For example, with cap 10, out holding 8 bytes and 5 new ones,
// 2 are appended; once out is full, nothing more is added.
void appendCapped(std::string& out, const char* data, std::size_t size, std::size_t cap) {
  if (out.size() >= cap) return;
  out.append(data, std::min(size, cap - out.size()));
}

enum class PipeState { empty, read, closed };

// Reads what the pipe holds now, without waiting for more.
PipeState readAvailable(HANDLE pipe, std::string& out, std::size_t cap) {
  char buffer[65536];
  PipeState state = PipeState::empty;
  for (;;) {
    DWORD available = 0;
    // Peek fails once every write end is closed and nothing is left, which is how the end of
    // output is seen.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return PipeState::closed;
    if (available == 0) return state;
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) return PipeState::closed;
    appendCapped(out, buffer, read, cap);
    state = PipeState::read;
  }
}

}  // namespace

base::Result<ProcessOutput> runProcess(const ProcessSpec& invocation,
                                       std::optional<std::chrono::milliseconds> timeLimit) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto openPipe = [&](Handle& reader, Handle& writer) -> base::Status {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 65536)) return base::fail(win32::systemError("CreatePipe"));
    reader.reset(readEnd);
    writer.reset(writeEnd);
    // Only the write end goes to the child; keeping the read end private stops the child from
    // holding its own pipe open.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    return {};
  };
  Handle outputReader;
  Handle outputWriter;
  Handle errorReader;
  Handle errorWriter;
  if (auto opened = openPipe(outputReader, outputWriter); !opened) return base::fail(opened.error());
  if (invocation.separateErrorOutput) {
    if (auto opened = openPipe(errorReader, errorWriter); !opened) return base::fail(opened.error());
  }
  auto nullInput = win32::openNullInput();
  if (!nullInput) return base::fail(nullInput.error());
  Handle input(*nullInput);

  auto started = win32::spawnProcess(invocation.program, invocation.arguments, invocation.workingDirectory,
                                     invocation.hideWindow, {input.get(), outputWriter.get(), errorWriter.get()});
  // The parent's copies of the write ends must close right after the start, or the pipes would
  // never report closed once the child exits.
  outputWriter.reset();
  errorWriter.reset();
  input.reset();
  if (!started) return base::fail(started.error());
  Handle process(started->hProcess);
  // The thread handle is not used, so it is closed at once; the process handle is kept to wait on.
  CloseHandle(started->hThread);

  std::optional<Clock::time_point> deadline;
  if (timeLimit) deadline = Clock::now() + *timeLimit;

  ProcessOutput result;
  // Both pipes are emptied on every pass, so a program that fills one while we wait on the
  // other never blocks.
  struct Stream {
    HANDLE pipe;
    std::string* text;
    bool open;
  };
  std::vector<Stream> streams{{outputReader.get(), &result.output, true}};
  if (invocation.separateErrorOutput) streams.push_back({errorReader.get(), &result.errorOutput, true});
  auto readStreams = [&] {
    bool read = false;
    for (Stream& stream : streams) {
      if (!stream.open) continue;
      PipeState state = readAvailable(stream.pipe, *stream.text, invocation.maxOutputBytes);
      stream.open = state != PipeState::closed;
      read = read || state == PipeState::read;
    }
    return read;
  };
  for (;;) {
    // Output just read means more may follow, so the loop looks again at once; otherwise it waits
    // up to 10 ms for the program to end. With every pipe closed only the process is left, so the
    // wait has no limit other than any deadline.
    DWORD wait = readStreams() ? 0 : kPollMilliseconds;
    if (std::none_of(streams.begin(), streams.end(), [](const Stream& stream) { return stream.open; })) {
      wait = INFINITE;
    }
    if (deadline) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (remaining <= 0) {
        // On timeout the program is killed with exit code 1 and given up to five seconds to end
        // before the error is returned; output read so far is dropped.
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        return base::fail(win32::timeoutError(invocation.program, *timeLimit));
      }
      // The limit stays below MAXDWORD because that value is INFINITE, which would turn a long
      // deadline into an endless wait.
      wait = std::min<DWORD>(wait, static_cast<DWORD>(std::min<long long>(remaining, MAXDWORD - 1)));
    }
    if (WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) {
      // Whatever it wrote before it ended is in the pipes by now.
      readStreams();
      break;
    }
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  result.exitCode = static_cast<int>(exitCode);
  return result;
}

base::Result<std::filesystem::path> currentExecutablePath() {
  // A return equal to the buffer size means the path was cut short, so the buffer doubles: 260,
  // 520 and on up to 33280. If the path is still cut short at that size, the call fails, since a
  // Windows path holds at most 32767 characters.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return base::fail(win32::systemError("GetModuleFileNameW"));
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return base::fail("GetModuleFileNameW: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> findOnSearchPath(const std::string& name) {
  // Names holding a slash, backslash or drive colon are paths, not names to search for.
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring searchPath(size, L'\0');
  // The first call's size counts the terminator; the second call returns the length without it,
  // which trims the string.
  searchPath.resize(GetEnvironmentVariableW(L"PATH", searchPath.data(), size));

  std::vector<std::wstring> suffixes{L""};
  std::filesystem::path base = win32::wide(name);
  // A name with an extension is tried only as it is; one without is tried only with each PATHEXT
  // suffix. For example, "git" with ".COM;.EXE" gives git.COM, then git.EXE, in each folder.
  if (!base.has_extension()) {
    std::wstring extensions = L".COM;.EXE;.BAT;.CMD";
    DWORD extSize = GetEnvironmentVariableW(L"PATHEXT", nullptr, 0);
    if (extSize > 0) {
      extensions.assign(extSize, L'\0');
      extensions.resize(GetEnvironmentVariableW(L"PATHEXT", extensions.data(), extSize));
    }
    suffixes.clear();
    const std::string extensionList = win32::narrow(extensions);
    for (std::string_view ext : base::split(extensionList, ';')) {
      if (!ext.empty()) suffixes.push_back(win32::wide(ext));
    }
  }
  const std::string folders = win32::narrow(searchPath);
  for (std::string_view folderText : base::split(folders, ';')) {
    // Folder entries may be quoted; the quotes are stripped and empty entries skipped.
    std::string folder(base::trimChars(folderText, "\""));
    if (folder.empty()) continue;
    for (const std::wstring& suffix : suffixes) {
      std::filesystem::path candidate = std::filesystem::path(win32::wide(folder)) / (base.native() + suffix);
      DWORD attributes = GetFileAttributesW(candidate.c_str());
      // A directory that happens to match the name is passed over.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
