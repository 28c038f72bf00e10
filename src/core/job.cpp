#include <mutex>
#include <optional>

#include "core/manager.h"
#include "core/manager_internal.h"

namespace tarnwick::core {
namespace {

// The job of the whole program run: created at the first launch, closed when the program
// ends, never created again in that run.
struct JobState {
  std::once_flag created;
  std::mutex mutex;
  std::optional<platform::KillOnCloseJob> job;
  bool ready = false;
};

JobState& jobState() {
  static JobState state;
  return state;
}

void ensureKillOnCloseJob() {
  JobState& state = jobState();
  std::call_once(state.created, [&] {
    auto job = platform::KillOnCloseJob::create();
    if (!job) return;  // the engine then merely does not die with the program
    std::lock_guard lock(state.mutex);
    state.job = std::move(*job);
    state.ready = true;
  });
}

}  // namespace

void assignToJob(const platform::ChildProcess* process) {
  if (process == nullptr) return;
  ensureKillOnCloseJob();
  JobState& state = jobState();
  std::lock_guard lock(state.mutex);
  if (!state.ready || !state.job) return;
  (void)state.job->assign(*process);
}

void CloseJob() {
  JobState& state = jobState();
  std::lock_guard lock(state.mutex);
  if (!state.job) return;
  state.job->close();
  state.job.reset();
  state.ready = false;
}

}  // namespace tarnwick::core
