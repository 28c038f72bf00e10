#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Linux file capabilities, which let the engine open a TUN device and set routes while
// the program runs as the user: the kernel's record of them (the security.capability
// extended attribute) and the command that grants them. Pure work on bytes and text, so
// both targets test it; only Linux has such files.
namespace tarnwick::desktop::capabilities {

// Capability numbers of the kernel's ABI.
inline constexpr int kNetBindService = 10;
inline constexpr int kNetAdmin = 12;
inline constexpr int kNetRaw = 13;

// What a file grants the process that runs it.
struct FileCapabilities {
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
  // The permitted set is raised at once, for programs that do not raise it themselves.
  bool effective = false;
  bool has(int capability) const { return ((permitted >> capability) & 1U) != 0; }
};

// The attribute's bytes (revision 1, 2 or 3 of the kernel's little-endian layout);
// nothing when they are not such a record.
std::optional<FileCapabilities> parseAttribute(std::string_view bytes);

// Whether the engine can run a TUN inbound as an ordinary user: net_admin, net_bind_service
// and net_raw permitted and effective.
bool grantsTun(const FileCapabilities& capabilities);

// The argument that grants exactly those, in setcap's syntax.
inline constexpr std::string_view kTunGrant = "cap_net_admin,cap_net_bind_service,cap_net_raw+ep";

// The argument vector that grants them to `engine` once the user has authenticated:
// pkexec running setcap, both by absolute path.
std::vector<std::string> grantCommand(const std::filesystem::path& pkexec, const std::filesystem::path& setcap,
                                      const std::filesystem::path& engine);

}  // namespace tarnwick::desktop::capabilities
