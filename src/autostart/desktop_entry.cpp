/*
 * Writes and reads desktop entry text in two layers: an Exec argument is first quoted (backslash
 * before '"', '`', '$' and '\', '%' doubled), then escaped as a string value. parseExec undoes the
 * string escapes before splitting on unquoted blanks and removing the quoting. For example, the
 * argument a b"c is written "a b\\"c", unescapes to "a b\"c" and parses back to a b"c. Key lookup
 * reads only lines of the [Desktop Entry] group.
 */
#include "autostart/desktop_entry.h"

#include "base/text.h"

namespace tarnwick::autostart::desktop_entry {
namespace {

// The escapes every string value of a desktop entry file knows.
std::string escapeValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      // Spaces stay as they are: \s is only read, never written.
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string unescapeValue(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain.push_back(text[i]);
      continue;
    }
    switch (char next = text[++i]) {
      case 's': plain.push_back(' '); break;
      case 'n': plain.push_back('\n'); break;
      case 't': plain.push_back('\t'); break;
      case 'r': plain.push_back('\r'); break;
      case '\\': plain.push_back('\\'); break;
      default:
        // Not a value escape: it belongs to the Exec quoting below.
        plain.push_back('\\');
        plain.push_back(next);
    }
  }
  return plain;
}

bool escapedInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// "%%" is a percent sign; the other field codes stand for files and URLs that a log-on
// start never passes.
void appendExpanded(std::string& argument, std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    // A '%' that ends the piece is kept; "%f" or "%U" are dropped whole, and "50%%" gives 50%.
    if (piece[i] == '%' && i + 1 < piece.size()) {
      if (piece[i + 1] == '%') argument.push_back('%');
      ++i;
      continue;
    }
    argument.push_back(piece[i]);
  }
}

}  // namespace

std::string execArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (escapedInQuotes(c)) quoted.push_back('\\');
    // Doubling comes before the string-value escape, so "50%" is written "50%%" and reads back
    // through appendExpanded as 50%.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escapeValue(quoted);
}

std::optional<std::vector<std::string>> parseExec(std::string_view value) {
  std::string text = unescapeValue(value);
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i == text.size()) break;
    std::string argument;
    bool quoted = false;
    // One argument runs to the next blank outside quotes, so text"x y"z is the single argument
    // textx yz.
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
      if (text[i] != '"') {
        std::size_t end = text.find_first_of(" \t\n\"", i);
        if (end == std::string::npos) end = text.size();
        appendExpanded(argument, std::string_view(text).substr(i, end - i));
        i = end;
        continue;
      }
      // A quoted part, possibly glued to unquoted text around it.
      quoted = true;
      std::string inside;
      ++i;
      while (i < text.size() && text[i] != '"') {
        // Inside quotes only the four quotable characters lose their backslash; a backslash before
        // anything else is kept.
        if (text[i] == '\\' && i + 1 < text.size() && escapedInQuotes(text[i + 1])) ++i;
        inside.push_back(text[i++]);
      }
      if (i == text.size()) return std::nullopt;  // no closing quote
      ++i;
      appendExpanded(argument, inside);
    }
    // An unquoted argument of field codes alone stands for nothing at all.
    if (argument.empty() && !quoted) continue;
    // An empty pair of quotes still yields an empty argument, since `quoted` was set.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::optional<std::string> value(std::string_view file, std::string_view key) {
  bool inEntryGroup = false;
  std::optional<std::string> found;
  base::forEachPiece(file, '\n', [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Any other group header ends the entry group, so keys under a later [Desktop Action ...]
      // group are not read.
      inEntryGroup = line == "[Desktop Entry]";
      return;
    }
    // Only the first matching line counts; later duplicates are ignored.
    if (!inEntryGroup || found || line.starts_with('#')) return;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) return;
    if (base::trimSpace(line.substr(0, equals)) != key) return;
    // Spaces around "=" are not part of the value.
    std::string_view rest = line.substr(equals + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Trailing blanks stay part of the value.
    found = std::string(rest);
  });
  return found;
}

std::string autostartEntry(std::string_view name, std::string_view program) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry += escapeValue(name);
  entry += "\nExec=";
  entry += execArgument(program);
  entry += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

}  // namespace tarnwick::autostart::desktop_entry
