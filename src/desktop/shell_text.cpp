#include "desktop/shell_text.h"

#include <algorithm>


namespace tarnwick::desktop {

namespace {

bool needsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void appendQuoted(std::string& out, std::string_view argument) {
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are read in pairs; the quote itself needs one more.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote must not escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

}  // namespace

std::string quoteArgs(std::span<const std::string> arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    if (needsQuotes(argument)) {
      appendQuoted(line, argument);
    } else {
      line.append(argument);
    }
  }
  return line;
}

std::size_t fittingUnits(std::u16string_view text, std::size_t fieldUnits) {
  if (fieldUnits == 0) return 0;
  std::size_t keep = std::min(text.size(), fieldUnits - 1);
  // A high surrogate as the last unit kept would lose its partner.
  if (keep > 0 && keep < text.size() && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
  return keep;
}

}  // namespace tarnwick::desktop
