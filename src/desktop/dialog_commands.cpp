/*
 * Builds the argument vectors for zenity or kdialog from plain strings and maps their exit codes
 * to answers; nothing here starts a process. A caller picks a Tool with chooseTool, then passes
 * programName and one of the argument builders to whatever launches it, and finally reads a
 * question's result through answerOf.
 */
#include "desktop/dialog_commands.h"

#include "base/text.h"

namespace tarnwick::desktop::dialogs {
namespace {

// Example: option("--title", "-x") gives the single argument "--title=-x".
std::string option(std::string_view name, std::string_view value) {
  std::string argument(name);
  argument += '=';
  argument += value;
  return argument;
}

}  // namespace

std::optional<Tool> chooseTool(std::string_view currentDesktop, bool zenityInstalled, bool kdialogInstalled) {
  bool kde = false;
  // XDG_CURRENT_DESKTOP is a colon-separated list, so values such as "ubuntu:GNOME" or " kde :X"
  // are checked piece by piece, trimmed and compared without regard to case.
  base::forEachPiece(currentDesktop, ':', [&](std::string_view name) {
    kde = kde || base::equalsIgnoreCaseAscii(base::trimSpace(name), "KDE");
  });
  if (kde && kdialogInstalled) return Tool::Kdialog;
  if (zenityInstalled) return Tool::Zenity;
  if (kdialogInstalled) return Tool::Kdialog;
  return std::nullopt;
}

std::string_view programName(Tool tool) { return tool == Tool::Zenity ? "zenity" : "kdialog"; }

std::vector<std::string> infoArguments(Tool tool, std::string_view title, std::string_view text) {
  if (tool == Tool::Zenity) return {"--info", option("--title", title), option("--text", text), "--no-markup"};
  return {option("--title", title), option("--msgbox", kdialogText(text))};
}

std::vector<std::string> questionArguments(Tool tool, std::string_view title, std::string_view text) {
  if (tool == Tool::Zenity) {
    return {"--question", option("--title", title), option("--text", text), "--no-markup"};
  }
  return {option("--title", title), option("--warningyesno", kdialogText(text))};
}

std::vector<std::string> openFileArguments(Tool tool, std::string_view title, std::string_view folder) {
  if (tool == Tool::Zenity) {
    std::string start(folder);
    // A trailing slash marks the start value as a folder: "/home/a" becomes "/home/a/", and an
    // empty folder stays empty.
    if (!start.empty() && !start.ends_with('/')) start += '/';
    return {"--file-selection", option("--title", title), option("--filename", start), "--file-filter=JSON | *.json",
            "--file-filter=All files | *"};
  }
  // kdialog takes all its filters in one argument, with one "pattern|label" pair per line.
  return {option("--title", title), option("--getopenfilename", folder), "*.json|JSON files\n*|All files"};
}

Answer answerOf(int exitCode) {
  if (exitCode == 0) return Answer::Yes;
  if (exitCode == 1) return Answer::No;
  // An exit status of 5, or a negative one, also counts as NotShown.
  return Answer::NotShown;
}

std::string kdialogText(std::string_view text) {
  std::string rich = "<qt>";
  // Works byte by byte. The bytes of multi-byte UTF-8 characters never equal these ASCII
  // characters, so they pass through unchanged. Example: "a<b\nc" becomes "<qt>a&lt;b<br>c</qt>".
  for (char c : text) {
    switch (c) {
      case '<': rich += "&lt;"; break;
      case '>': rich += "&gt;"; break;
      case '&': rich += "&amp;"; break;
      case '"': rich += "&quot;"; break;
      case '\n': rich += "<br>"; break;
      default: rich.push_back(c);
    }
  }
  rich += "</qt>";
  return rich;
}

}  // namespace tarnwick::desktop::dialogs
