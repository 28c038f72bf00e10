/*
 * Reads the system clipboard's text and returns it with surrounding white space trimmed, passing
 * on any read error.
 */
#include "platform/clipboard.h"
#include "base/text.h"
#include "sharelink/sharelink.h"

namespace tarnwick::sharelink {

base::Result<std::string> ReadClipboard() {
  auto text = platform::readClipboardText();
  if (!text) return base::fail(text.error());
  return std::string(base::trimSpace(*text));
}

}  // namespace tarnwick::sharelink
