/*
 * Implements the scripted test shell: every override takes the mutex and logs a Call through
 * record, which also returns the failure set for that operation by setResult, or else success.
 * Questions and file picks take their answers from the front of queues filled by
 * answerNextQuestion and answerNextPick, and elevation is two flags the test sets. calls and
 * pendingAnswers copy the state out under the same mutex.
 */
#include "desktop/scripted_shell.h"

#include <algorithm>
#include <iterator>

#include "base/files.h"

namespace tarnwick::desktop {

base::Status ScriptedShell::record(Call call) {
  // Called with the mutex held.
  auto result = results_.find(call.operation);
  calls_.push_back(std::move(call));
  if (result == results_.end()) return {};
  return result->second;
}

void ScriptedShell::AlertInfo(std::string_view title, std::string_view text) {
  std::lock_guard lock(mutex_);
  record({Operation::AlertInfo, std::string(title), std::string(text), {}});
}

bool ScriptedShell::ConfirmYesNo(std::string_view title, std::string_view text) {
  std::lock_guard lock(mutex_);
  record({Operation::ConfirmYesNo, std::string(title), std::string(text), {}});
  // The question is already recorded, so an unexpected one shows up in calls() even though it is
  // answered no.
  if (questions_.empty()) return false;
  bool yes = questions_.front();
  questions_.pop_front();
  return yes;
}

bool ScriptedShell::IsElevated() {
  std::lock_guard lock(mutex_);
  record({Operation::IsElevated, {}, {}, {}});
  return elevated_;
}

base::Status ScriptedShell::RelaunchElevated() {
  std::lock_guard lock(mutex_);
  auto result = record({Operation::RelaunchElevated, {}, {}, {}});
  // With the default of a restarting program, success leaves elevated_ false because this instance
  // is meant to end; a failed relaunch never changes it.
  if (result && !elevationRestartsProgram_) elevated_ = true;
  return result;
}

bool ScriptedShell::elevationRestartsProgram() const {
  std::lock_guard lock(mutex_);
  return elevationRestartsProgram_;
}

base::Result<std::filesystem::path> ScriptedShell::PickJSONFile(std::string_view title) {
  std::lock_guard lock(mutex_);
  record({Operation::PickJSONFile, std::string(title), {}, {}});
  // An empty path stands for a cancelled picker; a queued error Result is passed on unchanged.
  if (picks_.empty()) return std::filesystem::path();
  auto answer = std::move(picks_.front());
  picks_.pop_front();
  return answer;
}

base::Status ScriptedShell::OpenURL(std::string_view url) {
  std::lock_guard lock(mutex_);
  return record({Operation::OpenURL, {}, {}, std::string(url)});
}

base::Status ScriptedShell::OpenPath(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Paths are kept as UTF-8 text, so tests compare target as a plain string.
  return record({Operation::OpenPath, {}, {}, base::pathToUtf8(path)});
}

base::Status ScriptedShell::OpenInNotepad(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return record({Operation::OpenInNotepad, {}, {}, base::pathToUtf8(path)});
}

void ScriptedShell::answerNextQuestion(bool yes) {
  std::lock_guard lock(mutex_);
  questions_.push_back(yes);
}

void ScriptedShell::answerNextPick(base::Result<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  picks_.push_back(std::move(answer));
}

void ScriptedShell::setElevated(bool elevated) {
  std::lock_guard lock(mutex_);
  elevated_ = elevated;
}

void ScriptedShell::setElevationRestartsProgram(bool restarts) {
  std::lock_guard lock(mutex_);
  elevationRestartsProgram_ = restarts;
}

void ScriptedShell::setResult(Operation operation, base::Status result) {
  std::lock_guard lock(mutex_);
  // A success erases the entry instead of storing it, so results_ holds only failures; an error
  // set for AlertInfo, ConfirmYesNo, IsElevated or PickJSONFile is stored but never reaches their
  // callers, which ignore what record returns.
  if (result) {
    results_.erase(operation);
  } else {
    results_.insert_or_assign(operation, std::move(result));
  }
}

std::vector<ScriptedShell::Call> ScriptedShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ScriptedShell::Call> ScriptedShell::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> matching;
  // Matching calls keep the order in which they were made.
  std::ranges::copy_if(calls_, std::back_inserter(matching),
                       [operation](const Call& call) { return call.operation == operation; });
  return matching;
}

std::size_t ScriptedShell::pendingAnswers() const {
  std::lock_guard lock(mutex_);
  // Both queues count together: one leftover question and one leftover pick give 2.
  return questions_.size() + picks_.size();
}

}  // namespace tarnwick::desktop
