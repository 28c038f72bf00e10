#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Text rules of the desktop services that do not depend on the system, so they are tested
// on every build.
namespace tarnwick::desktop {

// One command line from separate arguments, quoted so that the Windows argument parser
// (CommandLineToArgvW, the C runtime) gives back exactly these arguments: an empty
// argument or one with a space, tab, line break or double quote goes inside double quotes, a double
// quote inside is escaped with a backslash, and backslashes are doubled where they come
// before a double quote (inside the argument or the closing one). Others stay as they are.
std::string quoteArgs(std::span<const std::string> arguments);

// How many UTF-16 units of `text` fit into a fixed text field of `fieldUnits` units that
// ends with a terminating zero, without ending between the two halves of a surrogate pair.
std::size_t fittingUnits(std::u16string_view text, std::size_t fieldUnits);

// The notification icon's hover text holds 128 UTF-16 units, its terminator included.
inline constexpr std::size_t kTooltipUnits = 128;
// A balloon's title holds 64 units and its text 256, terminators included.
inline constexpr std::size_t kBalloonTitleUnits = 64;
inline constexpr std::size_t kBalloonTextUnits = 256;

}  // namespace tarnwick::desktop
