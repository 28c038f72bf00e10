#pragma once

#include <span>
#include <string_view>

// The files compiled into the program: the default configuration, the tray icons, the
// notification images and the two rule sets that seed the data folder.
namespace tarnwick::seed {

inline constexpr std::string_view kConfigJson = "config.json";
inline constexpr std::string_view kIconIco = "icon.ico";
inline constexpr std::string_view kIconOffIco = "icon_off.ico";
inline constexpr std::string_view kIconTunIco = "icon_tun.ico";
inline constexpr std::string_view kIconPng = "icon.png";
inline constexpr std::string_view kLogoPng = "logo.png";
inline constexpr std::string_view kGeositeRuleSet = "rule-set/geosite-cn.srs";
inline constexpr std::string_view kGeoipRuleSet = "rule-set/geoip-cn.srs";
inline constexpr std::string_view kIconOffPng = "icon_off.png";
inline constexpr std::string_view kIconTunPng = "icon_tun.png";
inline constexpr std::string_view kLogoIco = "logo.ico";

struct File {
  std::string_view name;
  std::string_view bytes;
};

// Every compiled-in file, in a fixed order.
std::span<const File> Files();

// The bytes of one file; stops the program with "seed: ..." when the name is unknown or
// the file is empty, which only a broken build can cause.
std::string_view Get(std::string_view name);

// Checks every file once at start-up.
void Load();

}  // namespace tarnwick::seed
