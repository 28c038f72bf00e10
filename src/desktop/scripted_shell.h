#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell.h"

namespace tarnwick::desktop {

// A shell for tests: answers come from a script the test sets up beforehand ("next
// answer" queues), and every call is recorded. With the queue empty a question is
// answered no and a file picker is cancelled, both still recorded, so a test sees any
// question it did not expect.
class ScriptedShell : public Shell {
 public:
  enum class Operation {
    AlertInfo,
    ConfirmYesNo,
    IsElevated,
    RelaunchElevated,
    PickJSONFile,
    OpenURL,
    OpenPath,
    OpenInNotepad,
  };

  struct Call {
    Operation operation;
    std::string title;   // boxes and the file picker
    std::string text;    // boxes
    std::string target;  // the URL or path opened (UTF-8)
  };

  void AlertInfo(std::string_view title, std::string_view text) override;
  bool ConfirmYesNo(std::string_view title, std::string_view text) override;
  bool IsElevated() override;
  base::Status RelaunchElevated() override;
  bool elevationRestartsProgram() const override;
  base::Result<std::filesystem::path> PickJSONFile(std::string_view title) override;
  base::Status OpenURL(std::string_view url) override;
  base::Status OpenPath(const std::filesystem::path& path) override;
  base::Status OpenInNotepad(const std::filesystem::path& path) override;

  // --- the script ---
  void answerNextQuestion(bool yes);
  // The next file picker returns this path (empty: cancelled) or this error.
  void answerNextPick(base::Result<std::filesystem::path> answer);
  void setElevated(bool elevated);
  // Whether a successful RelaunchElevated stands for a new instance (the default) or for
  // rights granted in place; with the latter it also makes IsElevated true.
  void setElevationRestartsProgram(bool restarts);
  // Every later call of `operation` (RelaunchElevated or one of the Open operations) fails
  // with `error`; a success value makes them succeed again.
  void setResult(Operation operation, base::Status result);

  // --- what happened ---
  std::vector<Call> calls() const;
  std::vector<Call> calls(Operation operation) const;
  // Answers set up but not used yet.
  std::size_t pendingAnswers() const;

 private:
  base::Status record(Call call);

  mutable std::mutex mutex_;
  std::deque<bool> questions_;
  std::deque<base::Result<std::filesystem::path>> picks_;
  bool elevated_ = false;
  bool elevationRestartsProgram_ = true;
  std::map<Operation, base::Status> results_;
  std::vector<Call> calls_;
};

}  // namespace tarnwick::desktop
