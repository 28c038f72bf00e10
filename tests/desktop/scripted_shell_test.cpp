/*
 * Checks ScriptedShell, a shell that answers from a script and records each call with its
 * operation, title, text and target. Questions and file picks take queued answers in order. Once
 * the queue is empty, a question is answered no and a pick is a cancel. OpenURL and
 * RelaunchElevated return whatever setResult last set for them, and the other calls shown succeed.
 */
#include "desktop/scripted_shell.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

using Operation = ScriptedShell::Operation;

TEST(ScriptedShell, AnswersQuestionsInOrderThenSaysNo) {
  ScriptedShell shell;
  shell.answerNextQuestion(true);
  shell.answerNextQuestion(false);
  EXPECT_EQ(shell.pendingAnswers(), 2u);
  EXPECT_TRUE(shell.ConfirmYesNo("TUN", "Restart elevated?"));
  EXPECT_FALSE(shell.ConfirmYesNo("TUN", "again"));
  // The queue is empty by now, so this third question is answered no, but it is still recorded.
  EXPECT_FALSE(shell.ConfirmYesNo("Unexpected", "question"));
  EXPECT_EQ(shell.pendingAnswers(), 0u);

  auto asked = shell.calls(Operation::ConfirmYesNo);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "TUN");
  EXPECT_EQ(asked[0].text, "Restart elevated?");
  EXPECT_EQ(asked[2].title, "Unexpected");
}

TEST(ScriptedShell, FilePickersTakeTheirAnswersThenAreCancelled) {
  ScriptedShell shell;
  auto chosen = std::filesystem::path("configs") / "work.json";
  shell.answerNextPick(chosen);
  // A queued failure comes back as the pick's error. A pick with nothing queued succeeds with an
  // empty path, which is the cancel.
  shell.answerNextPick(base::fail("dialog failed"));

  EXPECT_EQ(shell.PickJSONFile("Select config"), chosen);
  auto failed = shell.PickJSONFile("");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "dialog failed");
  auto cancelled = shell.PickJSONFile("");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->empty());
  EXPECT_EQ(shell.calls(Operation::PickJSONFile).at(0).title, "Select config");
}

TEST(ScriptedShell, RecordsEveryCallInOrderWithScriptedResults) {
  ScriptedShell shell;
  EXPECT_FALSE(shell.IsElevated());
  shell.setElevated(true);
  EXPECT_TRUE(shell.IsElevated());

  shell.setResult(Operation::OpenURL, base::fail("open url: no browser"));
  auto opened = shell.OpenURL("http://127.0.0.1:9090/ui/?hostname=127.0.0.1&port=9090");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), "open url: no browser");
  // Setting an empty result makes the next OpenURL succeed again.
  shell.setResult(Operation::OpenURL, {});
  EXPECT_TRUE(shell.OpenURL("https://example.org/").has_value());

  EXPECT_TRUE(shell.OpenPath(std::filesystem::path("logs")).has_value());
  EXPECT_TRUE(shell.OpenInNotepad(std::filesystem::path("config.json")).has_value());
  EXPECT_TRUE(shell.RelaunchElevated().has_value());
  shell.AlertInfo("About", "Tarnwick 0.2.48");

  auto calls = shell.calls();
  // The eight calls are two IsElevated, two OpenURL, then OpenPath, OpenInNotepad,
  // RelaunchElevated and AlertInfo. setElevated and setResult are not recorded, so the first
  // OpenURL is calls[2].
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[2].operation, Operation::OpenURL);
  // The URL is kept whole, "&" and all.
  EXPECT_EQ(calls[2].target, "http://127.0.0.1:9090/ui/?hostname=127.0.0.1&port=9090");
  EXPECT_EQ(calls[4].target, "logs");
  EXPECT_EQ(calls[5].operation, Operation::OpenInNotepad);
  EXPECT_EQ(calls[6].operation, Operation::RelaunchElevated);
  EXPECT_EQ(calls[7].operation, Operation::AlertInfo);
  EXPECT_EQ(calls[7].text, "Tarnwick 0.2.48");
}

}  // namespace
// When elevationRestartsProgram is true, a successful RelaunchElevated leaves IsElevated false.
// When it is false, only a successful grant makes IsElevated true, and a failed grant leaves it
// false.
TEST(ScriptedShell, RightsGrantedInPlaceMakeTheShellElevatedOnlyWhenTheGrantSucceeds) {
  ScriptedShell restarting;
  EXPECT_TRUE(restarting.elevationRestartsProgram());
  ASSERT_TRUE(restarting.RelaunchElevated().has_value());
  EXPECT_FALSE(restarting.IsElevated()) << "a new instance would be the elevated one";

  ScriptedShell granting;
  granting.setElevationRestartsProgram(false);
  EXPECT_FALSE(granting.elevationRestartsProgram());
  granting.setResult(Operation::RelaunchElevated, base::fail("grant network rights: the authentication was dismissed"));
  EXPECT_FALSE(granting.RelaunchElevated().has_value());
  EXPECT_FALSE(granting.IsElevated());
  granting.setResult(Operation::RelaunchElevated, {});
  ASSERT_TRUE(granting.RelaunchElevated().has_value());
  EXPECT_TRUE(granting.IsElevated());
}

}  // namespace tarnwick::desktop
