/*
 * Starts Windows processes with chosen standard handles, building the command line so the child's
 * standard parser reads each argument back as given. spawnProcess quotes the program and each
 * argument, then gathers the handles the child should inherit into a HandleList that limits
 * inheritance to exactly those. It then calls CreateProcessW. The NUL input and the timeout error
 * are helpers for the runners built on it.
 */
#include "platform/win32/spawn_support.h"

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/format.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform::win32 {
namespace {

// The inheritable handles a new process receives, and nothing else of this process's.
class HandleList {
 public:
  // The first call only reports the size needed for a one-attribute list. The list points into
  // handles_, which is therefore kept as a member for the list's whole life.
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    // initialized_ is set only after a successful initialize, so the destructor deletes only what
    // was set up; a failed update leaves list_ null.
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~HandleList() {
    if (initialized_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  // Null when the system could not take the list; the handles are then inherited along
  // with any other inheritable handle.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::wstring quoteArgument(std::wstring_view argument) {
  // Plain non-empty arguments pass through unquoted.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      // Doubled, so the closing quote stays a quote.
      out.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes before a quote are doubled and one more escapes the quote, so x\" becomes x\\\"
    // inside the quotes. Elsewhere backslashes stay single, as in a\b.
    if (argument[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(backslashes, L'\\');
      out.push_back(argument[i]);
    }
  }
  out.push_back(L'"');
  return out;
}

base::Result<PROCESS_INFORMATION> spawnProcess(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::filesystem::path& workingDirectory, bool hideWindow,
                                               ChildHandles handles) {
  const std::wstring& programText = program.native();
  const std::string shown = base::pathToUtf8(program);
  if (programText.empty()) return base::fail("start: no program given");
  // The parser reads the program name up to the next quote, without escapes; a path
  // cannot hold one anyway.
  if (programText.find(L'"') != std::wstring::npos)
    return base::fail(base::format("start %s: invalid program name", shown));

  // The program is quoted whole so that a path with spaces stays the first token.
  std::wstring commandLine = L"\"" + programText + L"\"";
  for (const std::string& argument : arguments) {
    // An embedded NUL would end the wide command line early, so such arguments are refused.
    if (argument.find('\0') != std::string::npos) {
      return base::fail(base::format("start %s: argument holds a NUL byte", shown));
    }
    commandLine += L' ';
    commandLine += quoteArgument(wide(argument));
  }

  // With no separate error handle, standard error shares the output handle.
  HANDLE errorHandle = handles.error != nullptr ? handles.error : handles.output;
  std::vector<HANDLE> inherited{handles.input};
  // Each handle is listed once, even when input, output and error are the same handle.
  for (HANDLE handle : {handles.output, errorHandle}) {
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  }
  HandleList handleList(inherited);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = errorHandle;
  DWORD flags = 0;
  if (hideWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  if (handleList.get() != nullptr) {
    startup.lpAttributeList = handleList.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    // Without the attribute list, the plain STARTUPINFOW size is given, matching the absent
    // EXTENDED_STARTUPINFO_PRESENT flag.
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  }

  // A bare name is left to the system's search (which also adds ".exe"); a path is used as it is.
  const bool bareName = !program.has_parent_path();
  std::wstring folder = workingDirectory.native();
  PROCESS_INFORMATION info{};
  // Inheritance must be on for the handle list to take effect; an empty working directory keeps
  // the parent's.
  if (!CreateProcessW(bareName ? nullptr : programText.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
    return base::fail(systemError("start " + shown));
  }
  return info;
}

base::Result<HANDLE> openNullInput() {
  // The handle is inheritable so the child can take it as standard input; reads from NUL end at
  // once.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) return base::fail(systemError("open NUL"));
  return input;
}

base::Error timeoutError(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  long long count = limit.count();
  // Whole seconds are shown in seconds and other limits in milliseconds: 5000 gives 5s and 1500
  // gives 1500ms. The timed_out code lets callers tell a timeout from other failures.
  std::string shown = count % 1000 == 0 ? base::format("%ds", count / 1000) : base::format("%dms", count);
  return base::Error(base::format("%s did not finish within %s", base::pathToUtf8(program), shown),
                     std::make_error_code(std::errc::timed_out));
}

}  // namespace tarnwick::platform::win32
