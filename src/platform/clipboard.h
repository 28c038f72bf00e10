#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// The clipboard's text as UTF-8, exactly as it is held (no trimming); empty when the
// clipboard holds no text. Windows reads it directly; Linux asks wl-paste (under Wayland),
// xclip or xsel, and fails with a hint when none of them is installed.
base::Result<std::string> readClipboardText();

#ifdef _WIN32
// Puts `text` on the clipboard as Unicode text. Only Windows offers this: X11 and Wayland
// keep clipboard text in the process that owns it, so setting it there needs a helper
// process that stays alive.
base::Status writeClipboardText(std::string_view text);
#endif

}  // namespace tarnwick::platform
