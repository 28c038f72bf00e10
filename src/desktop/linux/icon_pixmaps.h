#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::desktop {

// One square image as a status notifier host wants it: 32-bit ARGB pixels, each stored
// with its bytes in network order (A, R, G, B), rows from the top.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

// The tray sizes that panels ask for most.
inline constexpr int kTrayIconSizes[] = {16, 22, 32, 48};

// Turns the bytes of an ICO file (32-bit entries or PNG entries) or of a PNG file into one
// pixmap per size. A size that the file holds is taken as drawn; others are scaled from the
// nearest larger image (or the largest there is).
base::Result<std::vector<Pixmap>> iconPixmaps(std::string_view imageBytes, std::span<const int> sizes = kTrayIconSizes);

}  // namespace tarnwick::desktop
