#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Desktop entry files (the freedesktop.org format of launchers and log-on entries): the
// quoting of the Exec key and the reading of one key. Pure text work, so that both
// targets test it; only Linux desktops read these files.
namespace tarnwick::autostart::desktop_entry {

// One argument of an Exec value, as it stands in the file: always in double quotes, with
// '"', '`', '$' and '\' escaped inside them, '%' doubled, and then the backslashes and
// control characters escaped once more as every string value of the file needs.
std::string execArgument(std::string_view argument);

// The arguments an Exec value (as it stands in the file) runs; nothing when its quoting
// is broken. Field codes other than "%%" are dropped, as launchers do without files or
// URLs to pass.
std::optional<std::vector<std::string>> parseExec(std::string_view value);

// The value of `key` in the [Desktop Entry] group, raw as it stands in the file;
// localised variants ("Name[de]") are not matched.
std::optional<std::string> value(std::string_view file, std::string_view key);

// A log-on entry that starts `program` without arguments.
std::string autostartEntry(std::string_view name, std::string_view program);

}  // namespace tarnwick::autostart::desktop_entry
