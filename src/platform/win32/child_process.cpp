/*
 * Handles child processes on Windows. AppendFile wraps a file handle opened for appending.
 * ChildProcess::launch duplicates that handle as inheritable, pairs it with an empty standard
 * input, and starts the program with both, keeping only the process handle. KillOnCloseJob wraps a
 * job object whose closing kills its members; assign adds a running child to it by reopening the
 * child by id. Each wrapper marks its empty state with -1 or null and closes its handle on close
 * or destruction.
 */
#include "platform/child_process.h"

#include <algorithm>

#include "base/files.h"
#include "platform/win32/spawn_support.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The rights assignment to a job needs: PROCESS_SET_QUOTA | PROCESS_TERMINATE |
// PROCESS_SET_INFORMATION.
constexpr DWORD kJobAssignRights = 0x0301;

}  // namespace

// ----- AppendFile

base::Result<AppendFile> AppendFile::open(const std::filesystem::path& path, unsigned /*mode*/) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA sends every write to the end of the file, and
  // OPEN_ALWAYS creates a missing file. The share flags let other processes read, write or delete
  // it meanwhile. The mode argument is not used here.
  HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return base::fail(win32::systemError("open " + base::pathToUtf8(path)));
  AppendFile result;
  result.handle_ = reinterpret_cast<std::intptr_t>(file);
  return result;
}

// The moved-from object is left at -1, so its destructor closes nothing.
AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the other one is taken, so it is not leaked.
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::isOpen() const { return handle_ != -1; }

void AppendFile::close() {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
  handle_ = -1;
}

// ----- ChildProcess

// The process handle keeps the id from being reused while this object lives.
struct ChildProcess::State {
  HANDLE process = nullptr;
  DWORD id = 0;
  ~State() {
    if (process != nullptr) CloseHandle(process);
  }
};

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(const ChildSpec& invocation, const AppendFile& output) {
  if (!output.isOpen()) return base::fail("start " + base::pathToUtf8(invocation.program) + ": output file is not open");
  HANDLE current = GetCurrentProcess();
  HANDLE inheritedOutput = nullptr;
  // The duplicate is made inheritable so the child can receive it, while the caller's own handle
  // keeps its inheritance setting; DUPLICATE_SAME_ACCESS keeps the append-only rights.
  if (!DuplicateHandle(current, asHandle(output.nativeHandle()), current, &inheritedOutput, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return base::fail(win32::systemError("DuplicateHandle"));
  }
  auto input = win32::openNullInput();
  if (!input) {
    CloseHandle(inheritedOutput);
    return base::fail(input.error());
  }
  auto started = win32::spawnProcess(invocation.program, invocation.arguments, invocation.workingDirectory, invocation.hideWindow,
                                     {*input, inheritedOutput});
  // These are this process's copies of the child's standard streams; they are closed on both the
  // success and the failure path.
  CloseHandle(*input);
  CloseHandle(inheritedOutput);
  if (!started) return base::fail(started.error());
  // Only the process handle is kept; the main thread's handle is not needed.
  CloseHandle(started->hThread);
  auto state = std::make_shared<State>();
  state->process = started->hProcess;
  state->id = started->dwProcessId;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

// A child still running when its object is destroyed is terminated with exit code 1 and waited
// for, so it does not keep running unowned.
ChildProcess::~ChildProcess() {
  if (!state_) return;
  if (WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(state_->process, 1);
    WaitForSingleObject(state_->process, INFINITE);
  }
}

int ChildProcess::id() const { return static_cast<int>(state_->id); }

int ChildProcess::wait() {
  WaitForSingleObject(state_->process, INFINITE);
  return *exitCode();
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  // MAXDWORD equals INFINITE, so the clamp stops one below it to keep the wait finite; a negative
  // timeout becomes 0, a plain check.
  auto milliseconds = std::clamp<long long>(timeout.count(), 0, MAXDWORD - 1);
  return WaitForSingleObject(state_->process, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

std::optional<int> ChildProcess::exitCode() const {
  // While the process runs, GetExitCodeProcess would report STILL_ACTIVE (259) as if it were an
  // exit code, so nothing is returned instead.
  if (WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(state_->process, &code);
  return static_cast<int>(code);
}

base::Status ChildProcess::kill() {
  if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
  if (!TerminateProcess(state_->process, 1)) {
    // The error is saved before the next call can overwrite it.
    DWORD error = GetLastError();
    // It ended meanwhile.
    if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
    return base::fail(win32::systemError("TerminateProcess", error));
  }
  return {};
}

// ----- KillOnCloseJob

struct KillOnCloseJob::Members {
  HANDLE job = nullptr;
};

base::Result<KillOnCloseJob> KillOnCloseJob::create() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return base::fail(win32::systemError("CreateJobObjectW"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With this limit, closing the job's last handle terminates every process in the job.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    auto error = win32::systemError("SetInformationJobObject");
    CloseHandle(job);
    return base::fail(error);
  }
  KillOnCloseJob result;
  result.members_ = std::make_unique<Members>();
  result.members_->job = job;
  return result;
}

KillOnCloseJob::KillOnCloseJob(KillOnCloseJob&& other) noexcept = default;

KillOnCloseJob& KillOnCloseJob::operator=(KillOnCloseJob&& other) noexcept {
  if (this != &other) {
    close();
    members_ = std::move(other.members_);
  }
  return *this;
}

KillOnCloseJob::~KillOnCloseJob() { close(); }

base::Status KillOnCloseJob::assign(const ChildProcess& child) {
  if (!members_) return base::fail("assign to job: the job is closed");
  // The stored process handle is private to ChildProcess, so a new handle with just the rights
  // assignment needs is opened by id; the held handle keeps that id from being reused.
  HANDLE process = OpenProcess(kJobAssignRights, FALSE, static_cast<DWORD>(child.id()));
  if (process == nullptr) return base::fail(win32::systemError("OpenProcess"));
  BOOL assigned = AssignProcessToJobObject(members_->job, process);
  // GetLastError is read before CloseHandle can overwrite it.
  DWORD error = GetLastError();
  CloseHandle(process);
  if (!assigned) return base::fail(win32::systemError("AssignProcessToJobObject", error));
  return {};
}

void KillOnCloseJob::close() {
  if (!members_) return;
  // Closing this handle ends the assigned processes when no other handle to the job is open.
  CloseHandle(members_->job);
  members_.reset();
}

bool KillOnCloseJob::isOpen() const { return members_ != nullptr; }

}  // namespace tarnwick::platform
