/*
 * Checks the pure functions that build argument vectors for desktop dialogs and choose a dialog
 * tool, without starting any process. infoArguments, questionArguments and openFileArguments are
 * fed titles and texts that mean something to shells, markup or option parsers, and each must come
 * out whole as one argument. kdialogText turns text into rich text for kdialog. chooseTool picks a
 * tool from the desktop name and what is installed, and answerOf maps a dialog's exit status to an
 * answer.
 */
#include "desktop/dialog_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::desktop::dialogs {
namespace {

// Titles and texts that would act as syntax in a shell, as markup, or as an option.
const std::vector<std::string> kHostileTexts = {
    "Tarnwick",
    "it's \"quoted\"",
    "a & b | c; d > e < f",
    "$(rm -rf ~) `id` ${HOME}",
    "first line\nsecond line\n",
    "--help",
    "-x",
    "<b>bold?</b> &amp;",
    "中文：需要管理员权限",
    "",
};

// Exactly one copy is required, so an argument that was split, duplicated or dropped fails the
// check.
bool holds(const std::vector<std::string>& arguments, const std::string& wanted) {
  return std::count(arguments.begin(), arguments.end(), wanted) == 1;
}

TEST(DialogCommandsTest, ZenityGetsEveryTitleAndTextWholeAsOneOptionValue) {
  for (const auto& title : kHostileTexts) {
    for (const auto& text : kHostileTexts) {
      for (const auto& arguments :
           {infoArguments(Tool::Zenity, title, text), questionArguments(Tool::Zenity, title, text)}) {
        // Joining the value to --title= keeps a text such as "--help" or "-x" from being read as
        // an option of its own.
        EXPECT_TRUE(holds(arguments, "--title=" + title)) << title;
        EXPECT_TRUE(holds(arguments, "--text=" + text)) << text;
        EXPECT_TRUE(holds(arguments, "--no-markup"));
      }
    }
  }
  EXPECT_TRUE(holds(questionArguments(Tool::Zenity, "t", "x"), "--question"));
  EXPECT_TRUE(holds(infoArguments(Tool::Zenity, "t", "x"), "--info"));
}

TEST(DialogCommandsTest, KdialogGetsItsTextEscapedAsRichText) {
  for (const auto& text : kHostileTexts) {
    // A title that looks like an option, "--title", must still arrive as the single argument
    // --title=--title.
    auto arguments = questionArguments(Tool::Kdialog, "--title", text);
    EXPECT_TRUE(holds(arguments, "--title=--title"));
    EXPECT_TRUE(holds(arguments, "--warningyesno=" + kdialogText(text)));
    EXPECT_TRUE(holds(infoArguments(Tool::Kdialog, "t", text), "--msgbox=" + kdialogText(text)));
  }
  // Worked example: <, >, & and the double quote become entities, the newline becomes <br>, and
  // the whole text is wrapped in <qt>…</qt>.
  EXPECT_EQ(kdialogText("a <b> & \"c\"\nd"), "<qt>a &lt;b&gt; &amp; &quot;c&quot;<br>d</qt>");
}

TEST(DialogCommandsTest, TheFilePickerStartsInTheFolderAndOffersJsonFirst) {
  auto zenity = openFileArguments(Tool::Zenity, "Pick & choose", "/home/ann/My Files");
  EXPECT_TRUE(holds(zenity, "--file-selection"));
  EXPECT_TRUE(holds(zenity, "--title=Pick & choose"));
  // zenity gets the folder with a trailing slash, so the picker opens inside it; kdialog takes the
  // folder unchanged.
  EXPECT_TRUE(holds(zenity, "--filename=/home/ann/My Files/"));
  auto json = std::find(zenity.begin(), zenity.end(), "--file-filter=JSON | *.json");
  auto all = std::find(zenity.begin(), zenity.end(), "--file-filter=All files | *");
  // If the JSON filter were missing, json would be end() and not less than all, so the check also
  // fails in that case.
  EXPECT_TRUE(json < all && all != zenity.end());

  auto kdialog = openFileArguments(Tool::Kdialog, "Pick", "/home/ann");
  EXPECT_TRUE(holds(kdialog, "--getopenfilename=/home/ann"));
  EXPECT_TRUE(kdialog.back().starts_with("*.json|"));
}

TEST(DialogCommandsTest, TheToolFollowsTheDesktopAndWhatIsInstalled) {
  struct Case {
    std::string desktop;
    bool zenity;
    bool kdialog;
    std::optional<Tool> tool;
  };
  const std::vector<Case> cases = {
      {"GNOME", true, true, Tool::Zenity},       {"KDE", true, true, Tool::Kdialog},
      {"ubuntu:KDE", true, true, Tool::Kdialog}, {"KDE", true, false, Tool::Zenity},
      {"XFCE", false, true, Tool::Kdialog},      {"", true, false, Tool::Zenity},
      {"GNOME", false, false, std::nullopt},
  };
  // With both tools installed, a KDE desktop name, alone or in a colon list like "ubuntu:KDE",
  // gets kdialog. Otherwise zenity is used when present, kdialog when only it is installed, and
  // there is no tool when neither is.
  for (const auto& c : cases) EXPECT_EQ(chooseTool(c.desktop, c.zenity, c.kdialog), c.tool) << c.desktop;
}

TEST(DialogCommandsTest, OnlyZeroIsYesAndOnlyOneIsNo) {
  EXPECT_EQ(answerOf(0), Answer::Yes);
  EXPECT_EQ(answerOf(1), Answer::No);
  // Any other status, negative ones included, counts as the dialog not having been shown.
  for (int status : {5, 255, -1, 127, 2}) EXPECT_EQ(answerOf(status), Answer::NotShown) << status;
}

}  // namespace
}  // namespace tarnwick::desktop::dialogs
