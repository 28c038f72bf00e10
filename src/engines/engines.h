#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the program relies on about the two proxy engines, sing-box and shoes: their command
// lines, executable names, version output, release assets and the local addresses they
// serve. Any program that honours these can stand in for either engine.
namespace tarnwick::engines {

enum class Engine { SingBox, Shoes };

inline constexpr std::string_view kSingBoxName = "sing-box";
inline constexpr std::string_view kShoesName = "shoes";
// The shoes engine's controller secret when the user has not chosen one.
inline constexpr std::string_view kShoesDefaultSecret = "quorvane";

// "shoes" selects shoes; anything else, the empty name included, selects sing-box.
Engine engineFromName(std::string_view name);
std::string_view engineName(Engine engine);

// "sing-box.exe" / "shoes.exe" on Windows, without the suffix elsewhere.
std::string executableName(Engine engine);

// "run -c CONFIG -D WORKDIR" or "--no-reload CONFIG".
std::vector<std::string> runArguments(Engine engine, const std::filesystem::path& config,
                                      const std::filesystem::path& workDirectory);
// "check -c CONFIG -D WORKDIR" or "check CONFIG".
std::vector<std::string> checkArguments(Engine engine, const std::filesystem::path& config,
                                        const std::filesystem::path& workDirectory);
inline std::vector<std::string> versionArguments() { return {"version"}; }

// The version in the engine's "version" output (standard output and error together):
// sing-box prints it as the last word of the first line that holds "version", shoes as the
// last word of the whole output. Empty when there is none.
std::string parseVersion(Engine engine, std::string_view output);

// shoes prints this line on every check; it says nothing about the file.
inline constexpr std::string_view kShoesDryRunLine = "Starting dry run.";
// Check outputs of shoes versions that reject a group key; the file is repaired once.
inline constexpr std::string_view kShoesUnknownStrategy = "unknown field `strategy`";
inline constexpr std::string_view kShoesUnknownType = "unknown field `type`";

// An engine that exits this soon after launch has failed to start.
inline constexpr std::chrono::milliseconds kStartupGrace{300};

// Release repositories and the text an asset's name holds for this system.
inline constexpr std::string_view kSingBoxRepository = "SagerNet/sing-box";
std::string_view assetPlatformKey(Engine engine);

// Local addresses.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::uint16_t kMixedProxyPort = 7890;
inline constexpr std::uint16_t kAlternateLocalProxyPort = 7080;
inline constexpr std::uint16_t kControllerPort = 9090;
inline constexpr std::string_view kMixedProxyAddress = "127.0.0.1:7890";
inline constexpr std::string_view kAlternateLocalProxyAddress = "127.0.0.1:7080";
inline constexpr std::string_view kControllerAddress = "127.0.0.1:9090";
inline constexpr std::string_view kControllerBaseUrl = "http://127.0.0.1:9090";

}  // namespace tarnwick::engines
