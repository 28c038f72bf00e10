#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command lines of the desktop dialog tools (zenity, kdialog) that show the shell's
// boxes and file picker on Linux desktops. Pure text work, so both targets test it. Every
// title and text travels as one argument of its own, attached to its option with "=" so
// that a value starting with "-" is never read as an option, and is shown as plain text
// (zenity without Pango markup, kdialog with its rich text escaped).
namespace tarnwick::desktop::dialogs {

enum class Tool { Zenity, Kdialog };

// KDE's own tool on KDE Plasma (XDG_CURRENT_DESKTOP names KDE), zenity elsewhere; the
// other one when the preferred one is missing; nothing when neither is installed.
std::optional<Tool> chooseTool(std::string_view currentDesktop, bool zenityInstalled, bool kdialogInstalled);

std::string_view programName(Tool tool);

std::vector<std::string> infoArguments(Tool tool, std::string_view title, std::string_view text);
std::vector<std::string> questionArguments(Tool tool, std::string_view title, std::string_view text);
// A JSON file picker starting in `folder`.
std::vector<std::string> openFileArguments(Tool tool, std::string_view title, std::string_view folder);

// What a question's exit status means: both tools exit 0 for yes and 1 for no; anything
// else means the box could not be shown.
enum class Answer { Yes, No, NotShown };
Answer answerOf(int exitCode);

// Text for kdialog, which guesses whether a text is markup: escaped and marked as rich
// text so that it shows exactly as written, line breaks included.
std::string kdialogText(std::string_view text);

}  // namespace tarnwick::desktop::dialogs
