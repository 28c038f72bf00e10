#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::shoes {

// shoes 0.3.0 to 0.3.4 name the kind of a client group "strategy"; later versions "type".
inline constexpr std::string_view kShoesGroupKeyStrategy = "strategy";
inline constexpr std::string_view kShoesGroupKeyType = "type";

// A version probe gives up on a program that has not finished by then, so an executable
// that hangs cannot hang a start.
inline constexpr std::chrono::milliseconds kShoesVersionTimeLimit{10'000};

// The shoes executables worth asking, in order: the one in the bin folder, the one on the
// user's desktop and the first one on the executable search path. Only files that exist,
// are not folders and are not empty.
std::vector<std::filesystem::path> shoesExecutableCandidates();

// The group key for the installed shoes: the first candidate that prints a version
// ("version", else "--version") decides; "strategy" when its output holds any of 0.3.0 to
// 0.3.4, "type" otherwise and when no candidate prints anything.
std::string shoesGroupKey();
std::string shoesGroupKeyFrom(const std::vector<std::filesystem::path>& candidates,
                              std::chrono::milliseconds timeLimit = kShoesVersionTimeLimit);

}  // namespace tarnwick::shoes
